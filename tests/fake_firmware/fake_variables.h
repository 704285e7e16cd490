// Firmware variables for host tests: each with a vendor GUID, attributes and
// bytes, served by the runtime service GetVariable as firmware serves them
// (EFI_NOT_FOUND for a missing one, EFI_BUFFER_TOO_SMALL with the size
// needed for one longer than the buffer). While it exists it takes over the
// fake firmware's GetVariable and SetVariable slots; calls are still counted
// and can still be made to fail there. Every read and write is recorded;
// SetVariable with no data deletes, any other call stores.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "efi/types.h"
#include "tests/fake_firmware/fake_firmware.h"

namespace quarn::fake {

inline constexpr UINT32 EFI_VARIABLE_NON_VOLATILE = 0x1;
inline constexpr UINT32 EFI_VARIABLE_BOOTSERVICE_ACCESS = 0x2;
inline constexpr UINT32 EFI_VARIABLE_RUNTIME_ACCESS = 0x4;

struct firmware_variable {
    std::u16string name;
    EFI_GUID vendor;
    UINT32 attributes;
    std::vector<uint8_t> data;
};

struct variable_read {
    std::u16string name;
    EFI_GUID vendor;
    UINTN buffer_size;
    bool wanted_attributes;
};

struct variable_write {
    std::u16string name;
    EFI_GUID vendor;
    UINT32 attributes;
    std::vector<uint8_t> data;
};

class fake_variables {
public:
    explicit fake_variables(fake_firmware& firmware);
    ~fake_variables();
    fake_variables(const fake_variables&) = delete;
    fake_variables& operator=(const fake_variables&) = delete;

    static fake_variables& current();

    void set(std::u16string name, const EFI_GUID& vendor, UINT32 attributes,
             std::vector<uint8_t> data);
    const std::vector<variable_read>& reads() const { return reads_; }
    // True when a variable of this name was read (any vendor).
    bool was_read(std::u16string_view name) const;
    const std::vector<variable_write>& writes() const { return writes_; }
    // True while a variable of this name and vendor exists.
    bool exists(std::u16string_view name, const EFI_GUID& vendor) const;

    EFI_STATUS get_variable(const CHAR16* name, const EFI_GUID* vendor, UINT32* attributes,
                            UINTN* data_size, void* data);
    EFI_STATUS set_variable(const CHAR16* name, const EFI_GUID* vendor, UINT32 attributes, UINTN data_size,
                            const void* data);

private:
    fake_firmware& firmware_;
    EFI_STATUS (*saved_)(const CHAR16*, const EFI_GUID*, UINT32*, UINTN*, void*);
    EFI_STATUS (*saved_set_)(const CHAR16*, const EFI_GUID*, UINT32, UINTN, void*);
    std::vector<firmware_variable> variables_;
    std::vector<variable_read> reads_;
    std::vector<variable_write> writes_;
};

}  // namespace quarn::fake
