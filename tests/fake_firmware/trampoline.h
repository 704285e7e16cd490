// The slot of a boot service that a fake other than fake_firmware models
// while an instance of it lives (the instance that Owner::current()
// returns): the call is counted on the fake firmware, which may fail it on
// demand, and otherwise reaches the member of the same arguments.
#pragma once

#include "tests/fake_firmware/fake_firmware.h"

namespace quarn::fake {

template <typename T>
struct member_owner;
template <typename C, typename R, typename... A>
struct member_owner<R (C::*)(A...)> {
    using type = C;
};

template <service S, auto Member, typename... A>
void model_slot(EFI_STATUS (*&slot)(A...)) {
    using owner = typename member_owner<decltype(Member)>::type;
    slot = [](A... args) -> EFI_STATUS {
        if (auto injected = fake_firmware::current().enter(S)) return *injected;
        return (owner::current().*Member)(args...);
    };
}

}  // namespace quarn::fake
