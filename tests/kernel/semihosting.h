// ARM semihosting calls as QEMU's -semihosting answers them: `svc 0x123456`
// in ARM state with the operation in r0 and its argument in r1.
#pragma once

#include <cstdint>

namespace test_kernel {

enum semihosting_op : uint32_t {
    sys_open = 0x01,
    sys_close = 0x02,
    sys_write0 = 0x04,
    sys_write = 0x05,
    sys_exit = 0x18,
};

// SYS_EXIT reasons: QEMU ends with status 0 for the first, 1 for the second.
inline constexpr uint32_t exit_application = 0x20026;
inline constexpr uint32_t exit_runtime_error = 0x20023;

// SYS_OPEN modes.
inline constexpr uint32_t open_write_binary = 5;  // "wb"

inline uint32_t semihosting_call(uint32_t op, const void* arg) {
    register uint32_t r0 asm("r0") = op;
    register const void* r1 asm("r1") = arg;
    asm volatile("svc 0x123456" : "+r"(r0) : "r"(r1) : "memory");
    return r0;
}

inline void write_text(const char* text) { semihosting_call(sys_write0, text); }

// A file QEMU creates in its working directory for writing, or 0xffffffff.
// The name's address is taken at run time: built into a constant argument
// block it would be the link address, and the kernel runs elsewhere.
inline uint32_t open_host_file(const char* name, uint32_t name_length) {
    asm("" : "+r"(name));
    const uint32_t args[3] = {reinterpret_cast<uint32_t>(name), open_write_binary, name_length};
    return semihosting_call(sys_open, args);
}

// Appends size bytes at data; false when the host did not take them all.
inline bool write_host_bytes(uint32_t handle, const void* data, uint32_t size) {
    const uint32_t args[3] = {handle, reinterpret_cast<uint32_t>(data), size};
    return semihosting_call(sys_write, args) == 0;  // bytes not written
}

inline bool close_host_file(uint32_t handle) {
    const uint32_t args[1] = {handle};
    return semihosting_call(sys_close, args) == 0;
}

// Writes `size` bytes at `data` to a new host file. Returns false when the
// host refused any step.
inline bool write_host_file(const char* name, uint32_t name_length, const void* data, uint32_t size) {
    const uint32_t handle = open_host_file(name, name_length);
    if (handle == 0xffffffffu) return false;
    const bool written = write_host_bytes(handle, data, size);
    return close_host_file(handle) && written;
}

[[noreturn]] inline void exit_emulator(bool success) {
    semihosting_call(sys_exit, reinterpret_cast<const void*>(success ? exit_application : exit_runtime_error));
    for (;;) {
    }
}

}  // namespace test_kernel
