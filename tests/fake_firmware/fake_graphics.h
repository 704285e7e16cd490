// A fake graphics output: its modes, the current one with its Mode record
// and framebuffer, on a handle of its own (with the console-output-device
// protocol when asked). QueryMode hands out a pool copy of a mode's
// information, which the caller must free; it can be made to fail for
// chosen modes. SetMode switches the Mode record to a fresh copy of the
// mode's information, as firmware does. Calls are counted on the fake
// firmware (GopQueryMode, GopSetMode) and can be made to fail there.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "efi/graphics_output.h"
#include "tests/fake_firmware/fake_firmware.h"

namespace quarn::fake {

// A mode's information with its version 0 and the scan line its width.
EFI_GRAPHICS_OUTPUT_MODE_INFORMATION mode_info(UINT32 width, UINT32 height, INT32 format,
                                               EFI_PIXEL_BITMASK masks = {}, UINT32 scan_line = 0);

class fake_graphics_output {
public:
    fake_graphics_output(fake_firmware& firmware, std::vector<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION> modes,
                         UINT32 current, bool console_out = false,
                         EFI_PHYSICAL_ADDRESS frame_buffer = 0x80000000);
    fake_graphics_output(const fake_graphics_output&) = delete;
    fake_graphics_output& operator=(const fake_graphics_output&) = delete;

    EFI_GRAPHICS_OUTPUT_PROTOCOL* protocol() { return &instance_->protocol; }
    EFI_HANDLE handle() const { return handle_; }
    UINT32 current_mode() const { return instance_->mode.Mode; }
    // QueryMode of this mode number fails with EFI_DEVICE_ERROR.
    void fail_query_of(UINT32 mode) { failing_queries_.insert(mode); }
    // Null forms that firmware may hand out: the protocol without a Mode
    // record, the record without the current mode's information, a
    // QueryMode of this mode that succeeds with no information, a SetMode
    // that succeeds and leaves the record without information.
    void drop_mode_record() { instance_->protocol.Mode = nullptr; }
    void drop_mode_information() { instance_->mode.Info = nullptr; }
    void query_without_information_of(UINT32 mode) { empty_queries_.insert(mode); }
    void set_mode_without_information() { set_mode_drops_information_ = true; }
    // A QueryMode of this mode that hands out only the first size bytes of
    // the information, with SizeOfInfo size.
    void query_with_size_of(UINT32 mode, UINTN size) { short_queries_[mode] = size; }
    // Every SetMode call's mode number, also the failed ones.
    const std::vector<UINT32>& set_mode_calls() const { return set_mode_calls_; }

private:
    struct instance {
        EFI_GRAPHICS_OUTPUT_PROTOCOL protocol;
        EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE mode;
        fake_graphics_output* owner;
    };

    static EFI_STATUS query_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* self, UINT32 mode, UINTN* size,
                                 EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** info);
    static EFI_STATUS set_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* self, UINT32 mode);
    void point_mode_at(UINT32 mode);

    fake_firmware& firmware_;
    instance* instance_;
    EFI_HANDLE handle_;
    std::vector<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION> modes_;
    std::set<UINT32> failing_queries_;
    std::set<UINT32> empty_queries_;
    std::map<UINT32, UINTN> short_queries_;
    bool set_mode_drops_information_ = false;
    std::vector<UINT32> set_mode_calls_;
};

}  // namespace quarn::fake
