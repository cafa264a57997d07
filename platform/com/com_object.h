#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>
#include <utility>

#include "platform/com/com_ptr.h"
#include "platform/com/dispatch.h"
#include "platform/com/unknown.h"

namespace qv::platform::com {

// The objects and locks alive in one server module; the module may be unloaded at 0.
class ModuleCount {
public:
    void Lock() { count_.fetch_add(1, std::memory_order_relaxed); }
    void Unlock() { count_.fetch_sub(1, std::memory_order_acq_rel); }
    long Count() const { return count_.load(std::memory_order_acquire); }

private:
    std::atomic<long> count_{0};
};

class ObjectRoot;

// Where weak references find their object; emptied when the object begins to go.
class WeakAnchor {
public:
    explicit WeakAnchor(ObjectRoot* object) : object_(object) {}

private:
    friend class ObjectRoot;
    template <class T>
    friend class WeakPtr;

    std::mutex mutex_;
    ObjectRoot* object_;
};

// What every object holds beside its interfaces: its count, the controlling object when
// it is aggregated, and its own (non-delegating) unknown, through which an aggregating
// object holds it. Every interface of the object delegates its three first members to
// the controlling unknown: the aggregating object's, or the object's own.
class ObjectRoot {
public:
    ObjectRoot(const ObjectRoot&) = delete;
    ObjectRoot& operator=(const ObjectRoot&) = delete;

    IUnknown* InnerUnknown() { return &inner_; }
    IUnknown* ControllingUnknown() { return outer_ ? outer_ : &inner_; }
    bool IsAggregated() const { return outer_ != nullptr; }

    // The non-delegating members. QueryInterface for IUnknown gives the object's own
    // unknown (the identity of an object that is not aggregated); for any other
    // interface the interface itself, counted through the controlling unknown.
    HRESULT InternalQueryInterface(REFIID iid, void** object);
    uint32_t InternalAddRef();
    uint32_t InternalRelease();
    // A count for a holder that reached the object through a weak reference; false once
    // the last count has gone.
    bool TryInternalAddRef();

    std::shared_ptr<WeakAnchor> Anchor() const { return anchor_; }

    // The object behind its own unknown (as CreateObject gives it for IID_IUnknown).
    static ObjectRoot* FromInnerUnknown(IUnknown* inner);

protected:
    explicit ObjectRoot(ModuleCount* module);
    virtual ~ObjectRoot();

    // This object's interface for iid, without a count; null when it has none.
    virtual IUnknown* FindInterface(REFIID iid) = 0;
    // Interfaces that objects aggregated by this one answer: asked when FindInterface has
    // none, and counted as QueryInterface counts.
    virtual HRESULT QueryAggregates(REFIID, void**) { return E_NOINTERFACE; }
    // After the object is made and knows its controlling unknown; a failure ends it.
    virtual HRESULT FinalConstruct() { return S_OK; }
    // When the last count has gone, before the object is deleted, while all of it stands.
    // Counts taken and given back meanwhile (by aggregated objects going) do not end it twice.
    virtual void FinalRelease() {}

private:
    template <class T, class... Args>
    friend HRESULT CreateObject(IUnknown* outer, REFIID iid, void** object, Args&&... args);

    class Inner final : public IUnknown {
    public:
        explicit Inner(ObjectRoot& root) : root_(root) {}
        HRESULT QueryInterface(REFIID iid, void** object) override {
            return root_.InternalQueryInterface(iid, object);
        }
        uint32_t AddRef() override { return root_.InternalAddRef(); }
        uint32_t Release() override { return root_.InternalRelease(); }

        ObjectRoot& root_;
    };

    Inner inner_{*this};
    IUnknown* outer_ = nullptr;
    std::atomic<uint32_t> refs_{0};
    std::atomic<bool> ending_{false};
    ModuleCount* module_;
    std::shared_ptr<WeakAnchor> anchor_;
};

// An object that implements the interfaces listed (each derived from IUnknown). The
// class derives from it and implements the interfaces' own members.
template <class... Interfaces>
class ComObject : public ObjectRoot, public Interfaces... {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        return ControllingUnknown()->QueryInterface(iid, object);
    }
    uint32_t AddRef() override { return ControllingUnknown()->AddRef(); }
    uint32_t Release() override { return ControllingUnknown()->Release(); }

protected:
    using ObjectRoot::ObjectRoot;

    // The listed interfaces; IDispatch is the first listed interface derived from it.
    IUnknown* FindInterface(REFIID iid) override {
        IUnknown* found = nullptr;
        ((found = found ? found : Match<Interfaces>(iid)), ...);
        if (!found && iid == IID_IDispatch) ((found = found ? found : MatchDispatch<Interfaces>()), ...);
        return found;
    }

private:
    template <class I>
    IUnknown* Match(REFIID iid) {
        if (iid != I::kIid) return nullptr;
        return static_cast<I*>(this);
    }
    template <class I>
    IUnknown* MatchDispatch() {
        if constexpr (std::is_base_of_v<IDispatch, I>)
            return static_cast<I*>(this);
        else
            return nullptr;
    }
};

// Makes an object of class T (derived from ObjectRoot) and asks it for iid. With an
// outer object T is aggregated, and iid must be IUnknown (CLASS_E_NOAGGREGATION
// otherwise, and for classes that declare kAggregatable false).
template <class T, class... Args>
HRESULT CreateObject(IUnknown* outer, REFIID iid, void** object, Args&&... args) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer && (iid != IID_IUnknown || !T::kAggregatable)) return CLASS_E_NOAGGREGATION;
    T* made = new (std::nothrow) T(std::forward<Args>(args)...);
    if (!made) return E_OUTOFMEMORY;
    ObjectRoot* root = made;
    root->outer_ = outer;
    // One count of its own while it is finished, so that what it does meanwhile cannot end it.
    root->InternalAddRef();
    HRESULT hr = root->FinalConstruct();
    if (SUCCEEDED(hr)) hr = root->InternalQueryInterface(iid, object);
    root->InternalRelease();
    return hr;
}

// The same, for the maker's own use of the class: a counted pointer to the object.
template <class T, class... Args>
HRESULT MakeObject(ComPtr<T>& made, Args&&... args) {
    ComPtr<IUnknown> identity;
    HRESULT hr = CreateObject<T>(nullptr, IID_IUnknown, identity.OutVoid(), std::forward<Args>(args)...);
    if (FAILED(hr)) return hr;
    // The identity of an object that is not aggregated is its own unknown.
    T* object = static_cast<T*>(ObjectRoot::FromInnerUnknown(identity.Get()));
    made = ComPtr<T>(object);
    return S_OK;
}

// An aggregated object made for its outer: its own unknown (which the outer holds) and
// the object itself, which lives as long as that unknown is held.
template <class T, class... Args>
HRESULT MakeAggregate(IUnknown* outer, ComPtr<IUnknown>& inner, T*& object, Args&&... args) {
    object = nullptr;
    HRESULT hr = CreateObject<T>(outer, IID_IUnknown, inner.OutVoid(), std::forward<Args>(args)...);
    if (FAILED(hr)) return hr;
    object = static_cast<T*>(ObjectRoot::FromInnerUnknown(inner.Get()));
    return S_OK;
}

// Refers to an object without keeping it alive: Lock gives a counted pointer while the
// object lives, and null once its last count has gone. For objects that are not aggregated.
template <class T>
class WeakPtr {
public:
    WeakPtr() = default;
    explicit WeakPtr(T* object) : anchor_(object ? object->Anchor() : nullptr), object_(object) {}

    ComPtr<T> Lock() const {
        if (!anchor_) return nullptr;
        std::lock_guard guard(anchor_->mutex_);
        if (!anchor_->object_ || !anchor_->object_->TryInternalAddRef()) return nullptr;
        return ComPtr<T>::Adopt(object_);
    }
    void Reset() {
        anchor_.reset();
        object_ = nullptr;
    }

private:
    std::shared_ptr<WeakAnchor> anchor_;
    T* object_ = nullptr;
};

// The factory of class T: a static object of the module; the counts it hands out keep
// the module loaded.
template <class T>
class ClassFactory final : public IClassFactory {
public:
    explicit ClassFactory(ModuleCount& module) : module_(module) {}

    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        if (iid != IID_IUnknown && iid != IID_IClassFactory) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        *object = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    uint32_t AddRef() override {
        module_.Lock();
        return 2;
    }
    uint32_t Release() override {
        module_.Unlock();
        return 1;
    }
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
        return CreateObject<T>(outer, iid, object);
    }
    HRESULT LockServer(bool lock) override {
        if (lock) {
            locks_.fetch_add(1);
            module_.Lock();
            return S_OK;
        }
        // An unlock without its lock would let the module go under a holder's feet.
        uint32_t held = locks_.load();
        do {
            if (held == 0) return E_UNEXPECTED;
        } while (!locks_.compare_exchange_weak(held, held - 1));
        module_.Unlock();
        return S_OK;
    }

private:
    ModuleCount& module_;
    std::atomic<uint32_t> locks_{0};
};

}  // namespace qv::platform::com
