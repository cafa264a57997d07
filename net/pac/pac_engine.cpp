/*
 * Hosts one V8 isolate and runs a proxy script in it under time and memory limits. Load builds a
 * new context, and FindProxyForURL calls into the context that Load kept; both lock and enter the
 * isolate, then go through Impl::Bounded, which clears overran, runs the work beside a Watchdog
 * thread and cancels a leftover termination. The watchdog and the heap-limit callback share the
 * overran flag, and a set flag outweighs whatever the work returned: the context is dropped and a
 * new Load is needed.
 */
#include "net/pac/pac_engine.h"

#include <v8.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "net/pac/pac_natives.h"
#include "net/pac/pac_utility_script.h"
#include "net/pac/v8_runtime.h"

namespace Kvor::Net::Proxy {
namespace {

constexpr const char* kFindProxyForURL = "FindProxyForURL";
// The longest answer taken from FindProxyForURL (in UTF-8 bytes).
constexpr size_t kAnswerLimit = size_t{1024} * 1024;

// Array buffers within a budget: an allocation past it fails, which the script sees as
// a RangeError. V8 may free from its own threads.
class BoundedAllocator : public v8::ArrayBuffer::Allocator {
public:
    explicit BoundedAllocator(size_t budget) : budget_(budget) {}

    void* Allocate(size_t length) override {
        // Null means failure to V8, so a zero-length request still asks for one byte; calloc may
        // return null for a size of 0.
        return Take(length) ? std::calloc(length ? length : 1, 1) : nullptr;
    }
    void* AllocateUninitialized(size_t length) override {
        return Take(length) ? std::malloc(length ? length : 1) : nullptr;
    }
    void Free(void* data, size_t length) override {
        std::free(data);
        used_ -= length;
    }

private:
    // Reserves length bytes of the budget, or nothing. The subtraction is clamped so that it
    // cannot wrap, and a failed exchange reloads used, so the check is repeated against the fresh
    // value. With a budget of 16 MiB and 10 MiB in use, 6 MiB are left and a request for 8 MiB is
    // refused.
    bool Take(size_t length) {
        size_t used = used_.load();
        do {
            if (length > budget_ - std::min(used, budget_)) return false;
        } while (!used_.compare_exchange_weak(used, used + length));
        return true;
    }

    size_t budget_;
    std::atomic<size_t> used_ = 0;
};

// Stops the isolate's script once the time is up, unless the run ends first.
class Watchdog {
public:
    Watchdog(v8::Isolate* isolate, std::chrono::milliseconds time, std::atomic<bool>& overran)
        : thread_([this, isolate, time, &overran] {
              std::unique_lock lock(mutex_);
              // The wait returns the value of done_, so neither a spurious wake-up nor a run that
              // finished before the wait began counts as an overrun.
              if (!done_changed_.wait_for(lock, time, [this] { return done_; })) {
                  overran = true;
                  isolate->TerminateExecution();
              }
          }) {}

    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        done_changed_.notify_all();
        thread_.join();
    }

    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable done_changed_;
    bool done_ = false;
    // Declared last: the thread starts in the constructor's initializer and uses the mutex, the
    // condition and the flag, which must exist by then.
    std::thread thread_;
};

v8::MaybeLocal<v8::String> Text(v8::Isolate* isolate, const std::string& text) {
    return v8::String::NewFromUtf8(isolate, text.data(), v8::NewStringType::kNormal,
                                   static_cast<int>(text.size()));
}

v8::MaybeLocal<v8::Value> RunScript(v8::Local<v8::Context> context, const std::string& source,
                                    const char* name) {
    v8::Isolate* isolate = context->GetIsolate();
    v8::Local<v8::String> code;
    // The size is checked first because Text narrows the length to int.
    if (source.size() > static_cast<size_t>(v8::String::kMaxLength) || !Text(isolate, source).ToLocal(&code))
        return {};
    v8::ScriptOrigin origin(isolate, v8::String::NewFromUtf8(isolate, name).ToLocalChecked());
    v8::Local<v8::Script> script;
    if (!v8::Script::Compile(context, code, &origin).ToLocal(&script)) return {};
    return script->Run(context);
}

}  // namespace

struct CPacEngine::Impl {
    Impl(CPacHost& host, const Limits& limits)
        : host(host), limits(limits), allocator(limits.arrayBufferBytes) {
        InitializeV8();
        v8::Isolate::CreateParams params;
        params.array_buffer_allocator = &allocator;
        params.constraints.ConfigureDefaultsFromHeapSize(0, limits.heapBytes);
        isolate = v8::Isolate::New(params);
        isolate->AddNearHeapLimitCallback(NearHeapLimit, this);
        // Once the stopped script's garbage is gone the heap limit is the configured one again.
        isolate->AutomaticallyRestoreInitialHeapLimit(0.5);
    }

    ~Impl() {
        {
            // The handle has to be released while the isolate is alive and locked, and the scopes
            // have to end before Dispose, which must not run on an entered isolate.
            v8::Locker locker(isolate);
            v8::Isolate::Scope scope(isolate);
            context.Reset();
        }
        isolate->Dispose();
    }

    // Stops the script and lends it room to unwind: failing the allocation would end the
    // whole process.
    static size_t NearHeapLimit(void* data, size_t current, size_t initial) {
        auto* self = static_cast<Impl*>(data);
        self->overran = true;
        self->isolate->TerminateExecution();
        // With a limit of 64 MiB reached for the first time, this gives 128 MiB; a configured
        // limit under 16 MiB still gets 16 MiB more.
        return current + std::max(initial, size_t{16} * 1024 * 1024);
    }

    // Runs one piece of script work under the limits.
    template <class Work>
    auto Bounded(Work work) {
        overran = false;
        // The inner lambda destroys the watchdog, which joins its thread, before the cancel below.
        // Otherwise a late termination could arrive after the cancel and stop the next run.
        auto result = [&] {
            Watchdog watchdog(isolate, limits.time, overran);
            return work();
        }();
        // A termination that came as the run ended must not hit the next run.
        isolate->CancelTerminateExecution();
        return result;
    }

    void AfterOverrun() {
        loaded = false;
        context.Reset();
        isolate->LowMemoryNotification();
    }

    // Works in a local context and stores it only once every step has succeeded, so the member
    // never holds a half-built one. The utility script must evaluate to a function, which is
    // called with the clock before the proxy script runs.
    bool BuildContext(const std::string& scriptText) {
        v8::Local<v8::External> hostValue = v8::External::New(isolate, &host);
        v8::Local<v8::ObjectTemplate> global = v8::ObjectTemplate::New(isolate);
        AddPacNatives(isolate, global, hostValue);
        v8::Local<v8::Context> fresh = v8::Context::New(isolate, nullptr, global);
        v8::Context::Scope contextScope(fresh);
        v8::TryCatch tryCatch(isolate);

        v8::Local<v8::Value> utility;
        v8::Local<v8::Function> clock;
        if (!RunScript(fresh, PAC_UTILITY_SCRIPT, PAC_UTILITY_SCRIPT_NAME).ToLocal(&utility) ||
            !utility->IsFunction() || !NewPacClock(fresh, hostValue).ToLocal(&clock))
            return false;
        v8::Local<v8::Value> argv[] = {clock};
        if (utility.As<v8::Function>()->Call(fresh, fresh->Global(), 1, argv).IsEmpty()) return false;
        if (RunScript(fresh, scriptText, PAC_SCRIPT_NAME).IsEmpty()) return false;
        v8::Local<v8::Value> find;
        // Reads a property of the global object, so a function declaration or a top-level var is
        // found, but a top-level let or const is not.
        if (!fresh->Global()->Get(fresh, Text(isolate, kFindProxyForURL).ToLocalChecked()).ToLocal(&find) ||
            !find->IsFunction())
            return false;
        context.Reset(isolate, fresh);
        return true;
    }

    std::optional<std::string> Call(const std::string& url, const std::string& hostName) {
        v8::Local<v8::Context> current = context.Get(isolate);
        v8::Context::Scope contextScope(current);
        v8::TryCatch tryCatch(isolate);
        v8::Local<v8::Value> find;
        v8::Local<v8::String> urlText;
        v8::Local<v8::String> hostText;
        // Looked up anew for each call, since the script may have replaced the function during an
        // earlier one.
        if (!current->Global()
                 ->Get(current, Text(isolate, kFindProxyForURL).ToLocalChecked())
                 .ToLocal(&find) ||
            !find->IsFunction() || !Text(isolate, url).ToLocal(&urlText) ||
            !Text(isolate, hostName).ToLocal(&hostText))
            return std::nullopt;
        v8::Local<v8::Value> argv[] = {urlText, hostText};
        v8::Local<v8::Value> answer;
        if (!find.As<v8::Function>()->Call(current, current->Global(), 2, argv).ToLocal(&answer) ||
            !answer->IsString())
            return std::nullopt;
        v8::Local<v8::String> text = answer.As<v8::String>();
        // Measured before the conversion, so that an oversized answer is never copied out of the
        // V8 heap.
        if (static_cast<size_t>(text->Utf8Length(isolate)) > kAnswerLimit) return std::nullopt;
        v8::String::Utf8Value utf8(isolate, text);
        return std::string(*utf8 ? *utf8 : "", static_cast<size_t>(utf8.length()));
    }

    CPacHost& host;
    Limits limits;
    // The isolate keeps a raw pointer to this allocator; the destructor's body disposes of the
    // isolate before the members go.
    BoundedAllocator allocator;
    v8::Isolate* isolate = nullptr;
    v8::Global<v8::Context> context;
    bool loaded = false;
    // Written by the watchdog's thread as well as by the one running the script, hence atomic.
    std::atomic<bool> overran = false;
};

CPacEngine::CPacEngine(CPacHost& host) : CPacEngine(host, Limits{}) {}

CPacEngine::CPacEngine(CPacHost& host, const Limits& limits) : impl_(std::make_unique<Impl>(host, limits)) {}

CPacEngine::~CPacEngine() = default;

bool CPacEngine::Load(const std::string& scriptText) {
    v8::Locker locker(impl_->isolate);
    v8::Isolate::Scope isolateScope(impl_->isolate);
    v8::HandleScope handleScope(impl_->isolate);
    // The old script is given up before the new one is tried, so a failed load leaves the engine
    // unloaded rather than on the old script.
    impl_->loaded = false;
    impl_->context.Reset();
    bool built = impl_->Bounded([&] { return impl_->BuildContext(scriptText); });
    if (impl_->overran) {
        impl_->AfterOverrun();
        return false;
    }
    impl_->loaded = built;
    return built;
}

bool CPacEngine::IsLoaded() const { return impl_->loaded; }

bool CPacEngine::Overran() const { return impl_->overran; }

std::optional<std::string> CPacEngine::FindProxyForURL(const std::string& url, const std::string& host) {
    // Returns without a run, so Overran still tells about the run before.
    if (!impl_->loaded) return std::nullopt;
    v8::Locker locker(impl_->isolate);
    v8::Isolate::Scope isolateScope(impl_->isolate);
    v8::HandleScope handleScope(impl_->isolate);
    std::optional<std::string> answer = impl_->Bounded([&] { return impl_->Call(url, host); });
    if (impl_->overran) {
        impl_->AfterOverrun();
        return std::nullopt;
    }
    return answer;
}

}  // namespace Kvor::Net::Proxy
