/*
 * Keeps an object's count and ends the object when it reaches zero. Counts on the object's own
 * unknown come straight here, while its other interfaces pass theirs to the controlling unknown,
 * which is the outer object's when aggregated.
 */
#include "platform/com/com_object.h"

namespace qv::platform::com {

ObjectRoot::ObjectRoot(ModuleCount* module) : module_(module), anchor_(std::make_shared<WeakAnchor>(this)) {
    if (module_) module_->Lock();
}

ObjectRoot::~ObjectRoot() {
    if (module_) module_->Unlock();
}

// The cast is unchecked: inner must be an ObjectRoot's own unknown, not another interface of the
// object.
ObjectRoot* ObjectRoot::FromInnerUnknown(IUnknown* inner) { return &static_cast<Inner*>(inner)->root_; }

HRESULT ObjectRoot::InternalQueryInterface(REFIID iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid == IID_IUnknown) {
        InternalAddRef();
        *object = &inner_;
        return S_OK;
    }
    if (IUnknown* found = FindInterface(iid)) {
        found->AddRef();
        *object = found;
        return S_OK;
    }
    return QueryAggregates(iid, object);
}

uint32_t ObjectRoot::InternalAddRef() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }

uint32_t ObjectRoot::InternalRelease() {
    uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left != 0 || ending_.load(std::memory_order_acquire)) return left;
    // From here no weak reference finds the object, and the counts that its ending takes
    // and gives back (aggregated objects going) cannot end it a second time.
    ending_.store(true, std::memory_order_release);
    {
        // WeakPtr::Lock holds this mutex while it uses the object, so the deletion below cannot
        // overtake a Lock in progress.
        std::lock_guard guard(anchor_->mutex_);
        anchor_->object_ = nullptr;
    }
    // Lifts the count from 0 to 1, so a balanced AddRef and Release inside FinalRelease goes 1, 2,
    // 1.
    refs_.fetch_add(1, std::memory_order_relaxed);
    FinalRelease();
    delete this;
    return 0;
}

// Raises the count only from a value above 0; a plain increment could turn 0 into 1 and hand out
// an object that is already ending.
bool ObjectRoot::TryInternalAddRef() {
    uint32_t count = refs_.load(std::memory_order_relaxed);
    do {
        if (count == 0 || ending_.load(std::memory_order_acquire)) return false;
    } while (!refs_.compare_exchange_weak(count, count + 1, std::memory_order_relaxed));
    return true;
}

}  // namespace qv::platform::com
