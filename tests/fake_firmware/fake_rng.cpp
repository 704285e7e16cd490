/*
 * Publishes one protocol instance whose owner pointer leads GetRNG back to this object. Each call
 * is logged before it can fail, so the numbers given to fail() count refused calls too.
 */
#include "tests/fake_firmware/fake_rng.h"

#include <cstring>

#include "efi/guid.h"

namespace quarn::fake {

fake_rng::fake_rng(fake_firmware& firmware) : firmware_(firmware), instance_(firmware.low_new<instance>()) {
    instance_->protocol.GetRNG = get_rng;
    instance_->owner = this;
    firmware.install_protocol(firmware.create_handle(), EFI_RNG_PROTOCOL_GUID, &instance_->protocol);
}

EFI_STATUS fake_rng::get_rng(EFI_RNG_PROTOCOL* self, const EFI_GUID* algorithm, UINTN length, UINT8* value) {
    // The cast relies on protocol being the first member of instance.
    fake_rng& rng = *reinterpret_cast<instance*>(self)->owner;
    rng.calls_.push_back({algorithm ? std::optional<EFI_GUID>(*algorithm) : std::nullopt, length});
    auto failure = rng.failures_.find(static_cast<unsigned>(rng.calls_.size()));
    if (failure != rng.failures_.end()) return failure->second;
    if (algorithm != nullptr && efi_guid_equal(*algorithm, EFI_RNG_ALGORITHM_RAW) && rng.raw_refusal_) {
        return *rng.raw_refusal_;
    }
    if (value == nullptr || length == 0) return EFI_INVALID_PARAMETER;
    std::vector<uint8_t> bytes(length);
    // Distinct on every call and never zero.
    for (size_t i = 0; i < length; ++i) {
        // The first call starts with 0xa5 (37 with the top bit set), then 0xb0 (48); the top bit
        // rules out zero.
        bytes[i] = static_cast<uint8_t>(0x80 | ((rng.calls_.size() * 37 + i * 11) & 0x7f));
    }
    std::memcpy(value, bytes.data(), length);
    // Only bytes actually delivered are watched; failed calls return earlier.
    rng.firmware_.watch_secret(bytes);
    rng.delivered_.push_back(std::move(bytes));
    return EFI_SUCCESS;
}

}  // namespace quarn::fake
