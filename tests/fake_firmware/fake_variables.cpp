/*
 * Keeps variables in a plain list and answers the firmware's variable services from it. The
 * service slots are bare function pointers, so the entry functions find the object through one
 * file-wide pointer, which the constructor sets and the destructor clears. A call first passes the
 * fake firmware's enter(), which may fail it, and then reaches the member that logs it and works
 * on the list. The firmware must outlive this object, because the destructor puts the saved slots
 * back.
 */
#include "tests/fake_firmware/fake_variables.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "efi/guid.h"

namespace quarn::fake {
namespace {

fake_variables* live_variables = nullptr;

EFI_STATUS get_variable_entry(const CHAR16* name, const EFI_GUID* vendor, UINT32* attributes,
                              UINTN* data_size, void* data) {
    // An injected failure returns before get_variable runs, so it does not appear in reads().
    if (auto injected = fake_firmware::current().enter(service::GetVariable)) return *injected;
    return fake_variables::current().get_variable(name, vendor, attributes, data_size, data);
}

EFI_STATUS set_variable_entry(const CHAR16* name, const EFI_GUID* vendor, UINT32 attributes, UINTN data_size,
                              void* data) {
    if (auto injected = fake_firmware::current().enter(service::SetVariable)) return *injected;
    return fake_variables::current().set_variable(name, vendor, attributes, data_size, data);
}

}  // namespace

// The old slots are saved in the initialiser list, before the body overwrites them.
fake_variables::fake_variables(fake_firmware& firmware)
    : firmware_(firmware),
      saved_(firmware.runtime_services()->GetVariable),
      saved_set_(firmware.runtime_services()->SetVariable) {
    if (live_variables != nullptr) misuse() << "fake variables: only one set may exist at a time";
    live_variables = this;
    firmware.runtime_services()->GetVariable = get_variable_entry;
    firmware.runtime_services()->SetVariable = set_variable_entry;
}

fake_variables::~fake_variables() {
    firmware_.runtime_services()->GetVariable = saved_;
    firmware_.runtime_services()->SetVariable = saved_set_;
    live_variables = nullptr;
}

// Aborts when no object is alive, as there is nothing a reference could be bound to.
fake_variables& fake_variables::current() {
    if (live_variables == nullptr) {
        misuse() << "fake variables: GetVariable with no variables alive";
        std::abort();
    }
    return *live_variables;
}

// Appends without a lookup and without an entry in writes(). If the same name and vendor are set
// twice, get_variable finds the first.
void fake_variables::set(std::u16string name, const EFI_GUID& vendor, UINT32 attributes,
                         std::vector<uint8_t> data) {
    variables_.push_back({std::move(name), vendor, attributes, std::move(data)});
}

bool fake_variables::was_read(std::u16string_view name) const {
    return std::any_of(reads_.begin(), reads_.end(),
                       [&](const variable_read& r) { return r.name == name; });
}

bool fake_variables::exists(std::u16string_view name, const EFI_GUID& vendor) const {
    return std::any_of(variables_.begin(), variables_.end(), [&](const firmware_variable& v) {
        return v.name == name && efi_guid_equal(v.vendor, vendor);
    });
}

EFI_STATUS fake_variables::set_variable(const CHAR16* name, const EFI_GUID* vendor, UINT32 attributes,
                                        UINTN data_size, const void* data) {
    if (name == nullptr || vendor == nullptr || (data_size != 0 && data == nullptr)) return EFI_INVALID_PARAMETER;
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Logged before the lookup, so deleting a missing variable is recorded as well. A null data
    // gets this far only with size 0 and gives an empty vector.
    writes_.push_back({name, *vendor, attributes, std::vector<uint8_t>(bytes, bytes + (data ? data_size : 0))});
    auto it = std::find_if(variables_.begin(), variables_.end(), [&](const firmware_variable& v) {
        return v.name == name && efi_guid_equal(v.vendor, *vendor);
    });
    // Zero attributes delete just as zero size does: 4 bytes written with attributes 0 erase the
    // variable.
    if (data_size == 0 || attributes == 0) {
        if (it == variables_.end()) return EFI_NOT_FOUND;
        variables_.erase(it);
        return EFI_SUCCESS;
    }
    if (it == variables_.end()) {
        variables_.push_back({name, *vendor, attributes, writes_.back().data});
    } else {
        // An overwrite replaces the attributes along with the data; the old ones are not compared.
        it->attributes = attributes;
        it->data = writes_.back().data;
    }
    return EFI_SUCCESS;
}

EFI_STATUS fake_variables::get_variable(const CHAR16* name, const EFI_GUID* vendor,
                                        UINT32* attributes, UINTN* data_size, void* data) {
    if (name == nullptr || vendor == nullptr || data_size == nullptr) return EFI_INVALID_PARAMETER;
    // The caller's buffer size has to be noted now, because *data_size is overwritten below.
    reads_.push_back({name, *vendor, *data_size, attributes != nullptr});
    for (const firmware_variable& v : variables_) {
        if (v.name != name || !efi_guid_equal(v.vendor, *vendor)) continue;
        // Tested before data is looked at, so a size query may pass null: for a 6-byte variable,
        // size 0 and null data give EFI_BUFFER_TOO_SMALL with *data_size 6. The attributes are not
        // written in that case.
        if (*data_size < v.data.size()) {
            *data_size = v.data.size();
            return EFI_BUFFER_TOO_SMALL;
        }
        // An empty variable can be read with a null buffer, and memcpy is then skipped.
        if (data == nullptr && !v.data.empty()) return EFI_INVALID_PARAMETER;
        if (!v.data.empty()) std::memcpy(data, v.data.data(), v.data.size());
        *data_size = v.data.size();
        if (attributes != nullptr) *attributes = v.attributes;
        return EFI_SUCCESS;
    }
    return EFI_NOT_FOUND;
}

}  // namespace quarn::fake
