// A fake TCG2 protocol: installed on a handle of its own, it records every
// HashLogExtendEvent call with copies of the event record and of the
// measured bytes, and checks that the record lies inside a live pool block
// and is as large as its Size field says. GetEventLog reports, for each
// format, what a test set (EFI_INVALID_PARAMETER, as for a format the
// firmware does not keep, until then).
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

    // What GetEventLog answers for a format.
    void set_event_log(EFI_TCG2_EVENT_LOG_FORMAT format, EFI_STATUS status, EFI_PHYSICAL_ADDRESS location,
                       EFI_PHYSICAL_ADDRESS last_entry);
    // The formats asked for, in order.
    const std::vector<EFI_TCG2_EVENT_LOG_FORMAT>& event_log_requests() const { return log_requests_; }

private:
    struct instance {
        EFI_TCG2_PROTOCOL protocol;
        fake_tcg2* owner;
    };

    struct event_log_answer {
        EFI_STATUS status;
        EFI_PHYSICAL_ADDRESS location;
        EFI_PHYSICAL_ADDRESS last_entry;
    };

    static EFI_STATUS get_event_log(EFI_TCG2_PROTOCOL* self, EFI_TCG2_EVENT_LOG_FORMAT format,
                                    EFI_PHYSICAL_ADDRESS* location, EFI_PHYSICAL_ADDRESS* last_entry,
                                    BOOLEAN* truncated);
    static EFI_STATUS hash_log_extend_event(EFI_TCG2_PROTOCOL* self, UINT64 flags,
                                            EFI_PHYSICAL_ADDRESS data, UINT64 length,
                                            EFI_TCG2_EVENT* event);

    fake_firmware& firmware_;
    instance* instance_;
    EFI_HANDLE handle_;
    std::vector<logged_event> events_;
    event_log_answer logs_[3] = {{EFI_INVALID_PARAMETER, 0, 0},
                                 {EFI_INVALID_PARAMETER, 0, 0},
                                 {EFI_INVALID_PARAMETER, 0, 0}};
    std::vector<EFI_TCG2_EVENT_LOG_FORMAT> log_requests_;
};

}  // namespace quarn::fake
