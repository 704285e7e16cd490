// A fake random-number protocol for host tests, on a handle of its own.
// GetRNG fills the buffer with bytes that differ on every call and tells
// the fake firmware to watch for them, so that a pool block freed while it
// still holds them fails the test. Calls can be made to fail, and the raw
// algorithm can be refused.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "efi/rng.h"
#include "tests/fake_firmware/fake_firmware.h"

namespace quarn::fake {

struct rng_call {
    std::optional<EFI_GUID> algorithm;  // none: the default
    UINTN length;
};

class fake_rng {
public:
    explicit fake_rng(fake_firmware& firmware);
    fake_rng(const fake_rng&) = delete;
    fake_rng& operator=(const fake_rng&) = delete;

    // The Nth call (from 1) answers status and writes nothing.
    void fail(unsigned nth, EFI_STATUS status) { failures_[nth] = status; }
    // Every call for the raw algorithm answers status.
    void refuse_raw(EFI_STATUS status) { raw_refusal_ = status; }

    const std::vector<rng_call>& calls() const { return calls_; }
    // The bytes of each successful call, in order.
    const std::vector<std::vector<uint8_t>>& delivered() const { return delivered_; }

private:
    struct instance {
        EFI_RNG_PROTOCOL protocol;
        fake_rng* owner;
    };

    static EFI_STATUS get_rng(EFI_RNG_PROTOCOL* self, const EFI_GUID* algorithm, UINTN length, UINT8* value);

    fake_firmware& firmware_;
    instance* instance_;
    std::map<unsigned, EFI_STATUS> failures_;
    std::optional<EFI_STATUS> raw_refusal_;
    std::vector<rng_call> calls_;
    std::vector<std::vector<uint8_t>> delivered_;
};

}  // namespace quarn::fake
