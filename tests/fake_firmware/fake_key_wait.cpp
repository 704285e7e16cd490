/*
 * Replaces the timer, event, stall and key-reading slots of the fake firmware with ones that
 * answer from a queue of typed keys and a list of created events. The slots are plain function
 * pointers, so they need the single live object that live_key_wait names. Nothing here sleeps: a
 * wait is decided at once from the queue and the timers set so far, and each accepted call leaves
 * a record for the test.
 */
#include "tests/fake_firmware/fake_key_wait.h"

#include <cstdlib>

#include "tests/fake_firmware/trampoline.h"

namespace quarn::fake {
namespace {

fake_key_wait* live_key_wait = nullptr;

}  // namespace

// The initialisers copy the old slots before the body overwrites them. The event for WaitForKey is
// just a distinct low address, compared but not read.
fake_key_wait::fake_key_wait(fake_firmware& firmware)
    : firmware_(firmware),
      saved_(*firmware.boot_services()),
      saved_read_(firmware.system_table()->ConIn->ReadKeyStroke),
      saved_wait_for_key_(firmware.system_table()->ConIn->WaitForKey),
      wait_for_key_(firmware.low_alloc(8, 8)) {
    if (live_key_wait != nullptr) misuse() << "fake key wait: only one may exist at a time";
    live_key_wait = this;
    EFI_BOOT_SERVICES* bs = firmware.boot_services();
    model_slot<service::CreateEvent, &fake_key_wait::create_event>(bs->CreateEvent);
    model_slot<service::SetTimer, &fake_key_wait::set_timer>(bs->SetTimer);
    model_slot<service::WaitForEvent, &fake_key_wait::wait_for_event>(bs->WaitForEvent);
    model_slot<service::CloseEvent, &fake_key_wait::close_event>(bs->CloseEvent);
    model_slot<service::Stall, &fake_key_wait::stall>(bs->Stall);
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL* input = firmware.system_table()->ConIn;
    model_slot<service::ReadKeyStroke, &fake_key_wait::read_key_stroke>(input->ReadKeyStroke);
    input->WaitForKey = wait_for_key_;
}

// Puts back only the slots taken over here, so changes made meanwhile to others in the table
// survive.
fake_key_wait::~fake_key_wait() {
    EFI_BOOT_SERVICES* bs = firmware_.boot_services();
    bs->CreateEvent = saved_.CreateEvent;
    bs->SetTimer = saved_.SetTimer;
    bs->WaitForEvent = saved_.WaitForEvent;
    bs->CloseEvent = saved_.CloseEvent;
    bs->Stall = saved_.Stall;
    // ConIn may have been taken away by the test.
    if (EFI_SIMPLE_TEXT_INPUT_PROTOCOL* input = firmware_.system_table()->ConIn) {
        input->ReadKeyStroke = saved_read_;
        input->WaitForKey = saved_wait_for_key_;
    }
    live_key_wait = nullptr;
}

fake_key_wait& fake_key_wait::current() {
    if (live_key_wait == nullptr) {
        misuse() << "fake key wait: called with none alive";
        std::abort();
    }
    return *live_key_wait;
}

// Closed events stay in the list as history and are skipped, so using one again counts as unknown.
// The pointer is good only until create_event next grows the vector.
created_event* fake_key_wait::find(EFI_EVENT event) {
    for (created_event& e : events_) {
        if (e.event == event && !e.closed) return &e;
    }
    return nullptr;
}

EFI_STATUS fake_key_wait::create_event(UINT32 type, EFI_TPL notify_tpl, EFI_EVENT_NOTIFY notify,
                                       void* /*context*/, EFI_EVENT* event) {
    if (event == nullptr) return EFI_INVALID_PARAMETER;
    *event = firmware_.low_alloc(8, 8);
    // Only the presence of a notify function is noted; the function is not kept or called.
    events_.push_back({*event, type, notify_tpl, notify != nullptr});
    return EFI_SUCCESS;
}

EFI_STATUS fake_key_wait::set_timer(EFI_EVENT event, EFI_TIMER_DELAY type, UINT64 trigger) {
    created_event* e = find(event);
    if (e == nullptr || (e->type & EVT_TIMER) == 0) {
        misuse() << "fake key wait: SetTimer on an event that is no open timer";
        return EFI_INVALID_PARAMETER;
    }
    e->timers_set.emplace_back(type, trigger);
    return EFI_SUCCESS;
}

EFI_STATUS fake_key_wait::wait_for_event(UINTN count, EFI_EVENT* events, UINTN* index) {
    if (count == 0 || events == nullptr || index == nullptr) return EFI_INVALID_PARAMETER;
    waits_.emplace_back(events, events + count);
    // Keys get a pass of their own, so they win over timers whatever the order. With a timer at 0
    // and WaitForKey at 1, a queued key yields index 1, and an empty queue yields 0 if the timer
    // is set. The key itself stays queued until read_key_stroke takes it.
    for (UINTN i = 0; i < count; ++i) {
        if (events[i] == wait_for_key_ && !keys_.empty()) {
            *index = i;
            return EFI_SUCCESS;
        }
    }
    for (UINTN i = 0; i < count; ++i) {
        created_event* e = find(events[i]);
        // The last SetTimer decides, so a timer set and then cancelled is not ready. Reporting a
        // timer does not clear it: the next wait finds it ready again.
        if (e != nullptr && !e->timers_set.empty() && e->timers_set.back().first != TimerCancel) {
            *index = i;
            return EFI_SUCCESS;
        }
    }
    // No listed event could ever become ready, so this reports misuse where a real wait would hang
    // the test.
    misuse() << "fake key wait: WaitForEvent would wait for ever";
    return EFI_INVALID_PARAMETER;
}

EFI_STATUS fake_key_wait::close_event(EFI_EVENT event) {
    created_event* e = find(event);
    if (e == nullptr) {
        misuse() << "fake key wait: CloseEvent of an event that is not open";
        return EFI_INVALID_PARAMETER;
    }
    e->closed = true;
    return EFI_SUCCESS;
}

EFI_STATUS fake_key_wait::stall(UINTN microseconds) {
    stalls_.push_back(microseconds);
    return EFI_SUCCESS;
}

EFI_STATUS fake_key_wait::read_key_stroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* self, EFI_INPUT_KEY* key) {
    if (self != firmware_.system_table()->ConIn || key == nullptr) return EFI_INVALID_PARAMETER;
    if (keys_.empty()) return EFI_NOT_READY;
    *key = keys_.front();
    keys_.pop_front();
    ++keys_read_;
    return EFI_SUCCESS;
}

}  // namespace quarn::fake
