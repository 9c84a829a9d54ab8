/*
 * Each thread tracks which actor is running on it; a running_actor_scope sets it and its
 * destructor restores the previous value, so scopes nest.
 */
#include "vantrel/thread/actor.h"

namespace vantrel::detail {
namespace {
thread_local const inf_actor* tRunningActor = nullptr;
}

const inf_actor* running_actor() noexcept {
    return tRunningActor;
}

running_actor_scope::running_actor_scope(const inf_actor* actor) noexcept : previous_(tRunningActor) {
    tRunningActor = actor;
}

running_actor_scope::~running_actor_scope() {
    tRunningActor = previous_;
}

}  // namespace vantrel::detail
