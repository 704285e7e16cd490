// A fake TCG2 protocol: installed on a handle of its own, it records every
// HashLogExtendEvent call with copies of the event record and of the
// measured bytes, and checks that the record lies inside a live pool block
// and is as large as its Size field says.
#pragma once

#include <cstdint>
#include <vector>

#include "efi/tcg2.h"
#include "tests/fake_firmware/fake_firmware.h"

namespace quarn::fake {

struct logged_event {
    UINT64 flags;
    EFI_PHYSICAL_ADDRESS data_address;
    UINT64 data_length;
    std::vector<uint8_t> record;    // Size bytes of the event record
    std::vector<uint8_t> measured;  // the bytes hashed
};

class fake_tcg2 {
public:
    explicit fake_tcg2(fake_firmware& firmware);
    fake_tcg2(const fake_tcg2&) = delete;
    fake_tcg2& operator=(const fake_tcg2&) = delete;

    EFI_TCG2_PROTOCOL* protocol() { return &instance_->protocol; }
    EFI_HANDLE handle() const { return handle_; }
    // Events logged successfully, in order.
    const std::vector<logged_event>& events() const { return events_; }

private:
    struct instance {
        EFI_TCG2_PROTOCOL protocol;
        fake_tcg2* owner;
    };

    static EFI_STATUS hash_log_extend_event(EFI_TCG2_PROTOCOL* self, UINT64 flags,
                                            EFI_PHYSICAL_ADDRESS data, UINT64 length,
                                            EFI_TCG2_EVENT* event);

    fake_firmware& firmware_;
    instance* instance_;
    EFI_HANDLE handle_;
    std::vector<logged_event> events_;
};

}  // namespace quarn::fake
