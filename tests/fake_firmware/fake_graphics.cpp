/*
 * Serves a list of modes through a protocol record in low memory. The callbacks receive only the
 * protocol pointer, so they cast it back to the enclosing instance and reach the object through
 * its owner field, which the constructor sets before it installs the protocol. Both callbacks pass
 * through the firmware's enter first, so an injected failure wins over the behaviour chosen for a
 * mode.
 */
#include "tests/fake_firmware/fake_graphics.h"

#include <algorithm>
#include <cstring>

namespace quarn::fake {

EFI_GRAPHICS_OUTPUT_MODE_INFORMATION mode_info(UINT32 width, UINT32 height, INT32 format,
                                               EFI_PIXEL_BITMASK masks, UINT32 scan_line) {
    // A scan line of 0 stands for the width: 800 by 600 with 0 gives 800 pixels per line, while
    // 832 stays 832.
    return {0, width, height, format, masks, scan_line == 0 ? width : scan_line};
}

fake_graphics_output::fake_graphics_output(fake_firmware& firmware,
                                           std::vector<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION> modes,
                                           UINT32 current, bool console_out, EFI_PHYSICAL_ADDRESS frame_buffer)
    : firmware_(firmware),
      instance_(firmware.low_new<instance>()),
      handle_(firmware.create_handle()),
      modes_(std::move(modes)) {
    instance_->protocol.QueryMode = query_mode;
    instance_->protocol.SetMode = set_mode;
    instance_->protocol.Mode = &instance_->mode;
    instance_->mode.MaxMode = static_cast<UINT32>(modes_.size());
    instance_->mode.FrameBufferBase = frame_buffer;
    instance_->owner = this;
    point_mode_at(current);
    firmware.install_protocol(handle_, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &instance_->protocol);
    if (console_out) firmware.install_protocol(handle_, EFI_CONSOLE_OUT_DEVICE_GUID, nullptr);
}

void fake_graphics_output::point_mode_at(UINT32 mode) {
    // Each switch takes a new record, so a pointer kept from the earlier mode still reads that
    // mode's values.
    auto* info = firmware_.low_new<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION>();
    *info = modes_.at(mode);
    EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE& m = instance_->mode;
    m.Mode = mode;
    m.Info = info;
    m.SizeOfInfo = sizeof(*info);
    // Counts four bytes per pixel whatever the format: a scan line of 800 and height 600 give
    // 1920000.
    m.FrameBufferSize = info->PixelsPerScanLine * info->VerticalResolution * 4;
}

EFI_STATUS fake_graphics_output::query_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* self, UINT32 mode, UINTN* size,
                                            EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** info) {
    // The cast holds only while protocol stays the first member of instance.
    fake_graphics_output& gop = *reinterpret_cast<instance*>(self)->owner;
    if (auto injected = gop.firmware_.enter(service::GopQueryMode)) return *injected;
    if (size == nullptr || info == nullptr || mode >= gop.modes_.size()) return EFI_INVALID_PARAMETER;
    if (gop.failing_queries_.count(mode) != 0) return EFI_DEVICE_ERROR;
    if (gop.empty_queries_.count(mode) != 0) {
        *info = nullptr;
        *size = 0;
        return EFI_SUCCESS;
    }
    auto short_query = gop.short_queries_.find(mode);
    const UINTN handed_out = short_query != gop.short_queries_.end() ? short_query->second : sizeof(**info);
    void* copy = nullptr;
    EFI_STATUS status = gop.firmware_.allocate_pool(EfiBootServicesData, handed_out, &copy);
    if (status != EFI_SUCCESS) return status;
    // The smaller size bounds the copy on both sides; a block larger than the structure keeps the
    // pool's 0xa5 fill in its tail.
    std::memcpy(copy, &gop.modes_[mode], std::min<UINTN>(handed_out, sizeof(**info)));
    *info = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION*>(copy);
    *size = handed_out;
    return EFI_SUCCESS;
}

EFI_STATUS fake_graphics_output::set_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* self, UINT32 mode) {
    fake_graphics_output& gop = *reinterpret_cast<instance*>(self)->owner;
    gop.set_mode_calls_.push_back(mode);
    if (auto injected = gop.firmware_.enter(service::GopSetMode)) return *injected;
    if (mode >= gop.modes_.size()) return EFI_UNSUPPORTED;
    gop.point_mode_at(mode);
    // Must follow point_mode_at, which sets Info again.
    if (gop.set_mode_drops_information_) gop.instance_->mode.Info = nullptr;
    return EFI_SUCCESS;
}

}  // namespace quarn::fake
