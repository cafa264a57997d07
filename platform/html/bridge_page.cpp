/*
 * Carries calls between a page's owner, which may block, and the page's socket, which belongs to
 * the server's thread. Outgoing texts go through ioPost_; incoming ones reach Receive, which
 * either wakes the Ask waiting for that sequence number or hands a listener call to dispatcher_.
 * The mutex guards the state flags, the sequence counter and the pending requests, while listener_
 * and socket_ are instead confined to one thread each. The object has to be owned by a shared_ptr,
 * because posted tasks capture shared_from_this. Closing is final: closed_ is never set back to
 * false.
 */
#include "platform/html/bridge_page.h"

#include "platform/html/page_request.h"

namespace qv::platform {

BridgePage::BridgePage(std::shared_ptr<const PageSource> source, std::string startFile, uint16_t port,
                       IoPost ioPost, PageDispatcher dispatcher, PageListener* listener)
    : source_(std::move(source)),
      startFile_(std::move(startFile)),
      port_(port),
      ioPost_(std::move(ioPost)),
      dispatcher_(std::move(dispatcher)),
      listener_(listener),
      token_(NewPageToken()),
      code_(NewPageToken()),
      session_(NewPageToken()),
      // Cookies do not tell ports apart: each page's cookie has a name of its own.
      cookieName_("qv" + token_.substr(0, 16)) {}

BridgePage::~BridgePage() = default;

std::string BridgePage::OpeningUrl() const {
    return ExpectedOrigin(port_) + "/d/" + token_ + "/open?code=" + code_;
}

std::string BridgePage::PageUrl() const { return ExpectedOrigin(port_) + "/d/" + token_ + "/" + startFile_; }

bool BridgePage::Loaded() const {
    std::lock_guard lock(mutex_);
    return loaded_ && !closed_;
}

bool BridgePage::Closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

void BridgePage::Start(const std::vector<std::string>& clicks, const std::vector<std::string>& bound,
                       const PageValues& values) {
    SendOnIo(EncodeInitMessage(clicks, bound, values));
}

void BridgePage::SetValues(const PageValues& values) { SendOnIo(EncodeSetMessage(values)); }

void BridgePage::SetTitle(const std::string& title) { SendOnIo(EncodeTitleMessage(title)); }

Result<PageValues> BridgePage::ReadValues(const std::vector<std::string>& ids,
                                          std::chrono::milliseconds timeout) {
    uint64_t seq;
    {
        std::lock_guard lock(mutex_);
        // The number is drawn before Ask because it is also written into the text. Ask locks the
        // same non-recursive mutex, so this lock has to end first.
        seq = nextSeq_++;
    }
    auto answer = Ask(seq, EncodeReadMessage(seq, ids), timeout);
    if (!answer) return answer.error();
    return std::move(answer->values);
}

Result<ScriptReturn> BridgePage::Call(const std::string& function, const std::vector<std::string>& args,
                                      std::chrono::milliseconds timeout) {
    uint64_t seq;
    {
        std::lock_guard lock(mutex_);
        seq = nextSeq_++;
    }
    auto answer = Ask(seq, EncodeCallMessage(seq, function, args), timeout);
    if (!answer) return answer.error();
    return ScriptReturn{answer->ok, std::move(answer->result), std::move(answer->error),
                        std::move(answer->detail)};
}

Result<PageMessage> BridgePage::Ask(uint64_t seq, std::string text, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (closed_ || !loaded_) return Error{win32::kInvalidHandle};
    // The entry is registered before the text is sent; otherwise a quick answer would find no
    // entry in Receive and be dropped.
    pending_[seq];
    // The send runs unlocked because its task calls Closed, which takes this mutex.
    lock.unlock();
    SendOnIo(std::move(text));
    lock.lock();
    // Map iterators survive other insertions and erasures, and only this call erases its own
    // entry, so the iterator stays valid through the wait.
    auto it = pending_.find(seq);
    bool answered = answered_.wait_for(lock, timeout, [&] { return it->second.done; });
    Pending pending = std::move(it->second);
    // The entry goes even after a timeout; a late answer then matches nothing and Receive ignores
    // it.
    pending_.erase(it);
    if (!answered) return Error{win32::kWaitTimeout};
    if (pending.broken) return Error{win32::kBrokenPipe};
    return std::move(pending.answer);
}

void BridgePage::Close() {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        closed_ = true;
        loaded_ = false;
    }
    listener_ = nullptr;
    BreakPending();
    // The close message is sent directly, since SendOnIo drops texts once closed_ is set. The
    // captured pointer keeps the page alive until the task has run.
    ioPost_([self = shared_from_this()] {
        if (!self->socket_) return;
        self->socket_->Send(EncodeCloseMessage());
        self->socket_->Close();
        self->socket_.reset();
    });
}

bool BridgePage::TakeOpeningCode(std::string_view code) {
    std::lock_guard lock(mutex_);
    // A wrong code does not use up the right one; only a match sets codeTaken_.
    if (closed_ || codeTaken_ || !TokensEqual(code, code_)) return false;
    codeTaken_ = true;
    return true;
}

bool BridgePage::SessionMatches(std::string_view cookie) const {
    std::lock_guard lock(mutex_);
    return !closed_ && codeTaken_ && TokensEqual(cookie, session_);
}

void BridgePage::Attach(std::shared_ptr<PageSocket> socket) {
    if (Closed()) {
        socket->Close();
        return;
    }
    // A newer document (a reload, or the page opened again) takes over the bridge.
    if (socket_) socket_->Close();
    socket_ = std::move(socket);
    // Requests sent to the previous document will not be answered by the new one, so their callers
    // are woken with kBrokenPipe now.
    BreakPending();
}

void BridgePage::Detach(const PageSocket* socket) {
    // A replaced socket may report its end late: after A gives way to B, Detach(A) must not drop
    // B.
    if (socket_.get() != socket) return;
    socket_.reset();
    bool wasLoaded;
    {
        std::lock_guard lock(mutex_);
        // The old flag is kept so that a document that never sent its hello causes no
        // OnPageUnloaded.
        wasLoaded = loaded_;
        loaded_ = false;
    }
    BreakPending();
    if (wasLoaded) Notify([](PageListener& listener) { listener.OnPageUnloaded(); });
}

void BridgePage::Receive(std::string_view text) {
    auto message = ParsePageMessage(text);
    if (!message) return;
    switch (message->kind) {
        case PageMessage::Kind::kHello: {
            {
                std::lock_guard lock(mutex_);
                if (closed_) return;
                loaded_ = true;
            }
            Notify([](PageListener& listener) { listener.OnPageLoaded(); });
            return;
        }
        case PageMessage::Kind::kClick:
            Notify([id = message->id, values = message->values](PageListener& listener) {
                listener.OnPageClick(id, values);
            });
            return;
        case PageMessage::Kind::kValues:
        case PageMessage::Kind::kReturn: {
            std::lock_guard lock(mutex_);
            auto it = pending_.find(message->seq);
            // The first outcome stands: a request already answered or broken keeps that result
            // until Ask collects it.
            if (it == pending_.end() || it->second.done) return;
            it->second.done = true;
            it->second.answer = std::move(*message);
            // All waiting calls share one condition variable, so each is woken and checks its own
            // entry.
            answered_.notify_all();
            return;
        }
    }
}

void BridgePage::ServerStopped() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        loaded_ = false;
    }
    BreakPending();
    if (socket_) socket_->Close();
    socket_.reset();
}

void BridgePage::Notify(std::function<void(PageListener&)> call) {
    // The weak pointer lets the page be destroyed while a notification is queued. Closed and
    // listener_ are checked when the task runs, so one queued before Close is discarded. The
    // listener is called without the mutex held and may call back into the page.
    dispatcher_([weak = weak_from_this(), call = std::move(call)] {
        auto self = weak.lock();
        if (!self || self->Closed() || self->listener_ == nullptr) return;
        call(*self->listener_);
    });
}

void BridgePage::SendOnIo(std::string text) {
    ioPost_([self = shared_from_this(), text = std::move(text)]() mutable {
        // Without a socket the text is silently dropped; an Ask behind it then ends by timeout or
        // BreakPending.
        if (self->socket_ && !self->Closed()) self->socket_->Send(std::move(text));
    });
}

void BridgePage::BreakPending() {
    std::lock_guard lock(mutex_);
    for (auto& [seq, pending] : pending_) {
        if (pending.done) continue;
        pending.done = true;
        pending.broken = true;
    }
    answered_.notify_all();
}

}  // namespace qv::platform
