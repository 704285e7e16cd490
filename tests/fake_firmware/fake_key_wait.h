// The console input and timer events for host tests: ConIn's WaitForKey
// event and ReadKeyStroke over a queue of keys that a test types, and
// CreateEvent, SetTimer, WaitForEvent, CloseEvent and Stall, recorded call
// by call. WaitForEvent returns at once: with the WaitForKey event when a
// key is queued, else with the first timer among the events that has been
// set, as if its time had passed. While it exists it takes over those
// slots of the fake firmware; calls are still counted and can still be
// made to fail there.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "efi/console.h"
#include "efi/system_table.h"
#include "tests/fake_firmware/fake_firmware.h"

namespace quarn::fake {

struct created_event {
    EFI_EVENT event;
    UINT32 type;
    EFI_TPL notify_tpl;
    bool has_notify_function;
    bool closed = false;
    std::vector<std::pair<EFI_TIMER_DELAY, UINT64>> timers_set;
};

class fake_key_wait {
public:
    explicit fake_key_wait(fake_firmware& firmware);
    ~fake_key_wait();
    fake_key_wait(const fake_key_wait&) = delete;
    fake_key_wait& operator=(const fake_key_wait&) = delete;

    static fake_key_wait& current();

    void type_key(EFI_INPUT_KEY key) { keys_.push_back(key); }
    EFI_EVENT wait_for_key_event() const { return wait_for_key_; }

    const std::vector<created_event>& events() const { return events_; }
    // The event lists of every WaitForEvent call, in order.
    const std::vector<std::vector<EFI_EVENT>>& waits() const { return waits_; }
    const std::vector<UINTN>& stalls() const { return stalls_; }
    unsigned keys_read() const { return keys_read_; }
    size_t keys_left() const { return keys_.size(); }

    EFI_STATUS create_event(UINT32 type, EFI_TPL notify_tpl, EFI_EVENT_NOTIFY notify, void* context,
                            EFI_EVENT* event);
    EFI_STATUS set_timer(EFI_EVENT event, EFI_TIMER_DELAY type, UINT64 trigger);
    EFI_STATUS wait_for_event(UINTN count, EFI_EVENT* events, UINTN* index);
    EFI_STATUS close_event(EFI_EVENT event);
    EFI_STATUS stall(UINTN microseconds);
    EFI_STATUS read_key_stroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* self, EFI_INPUT_KEY* key);

private:
    created_event* find(EFI_EVENT event);

    fake_firmware& firmware_;
    EFI_BOOT_SERVICES saved_;
    decltype(EFI_SIMPLE_TEXT_INPUT_PROTOCOL::ReadKeyStroke) saved_read_;
    EFI_EVENT saved_wait_for_key_;
    EFI_EVENT wait_for_key_;
    std::deque<EFI_INPUT_KEY> keys_;
    std::vector<created_event> events_;
    std::vector<std::vector<EFI_EVENT>> waits_;
    std::vector<UINTN> stalls_;
    unsigned keys_read_ = 0;
};

}  // namespace quarn::fake
