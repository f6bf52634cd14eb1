#include "storage/disk_thread.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <span>
#include <vector>

#include "os/clock.h"
#include "os/signal_stack.h"
#include "storage/file_storage.h"

namespace kv {
namespace {

constexpr uint32_t kOverloadSeconds = 10;

}  // namespace

DiskThread::DiskThread(DiskConfig& config, unsigned hash_threads)
    : config_(config),
      hash_pool_(hash_threads, [this](DiskRequest& r) { completions_.PushInOrder(&r); }) {}

DiskThread::~DiskThread() {
    if (thread_.joinable()) {
        {
            std::lock_guard lock(sleep_mutex_);
            stop_.store(true, std::memory_order_relaxed);
        }
        sleep_cv_.notify_all();
        wake_.Set();
        thread_.join();
    }
    hash_pool_.Stop();
    for (DiskRequest* request : hash_pool_.TakeUndelivered())
        Free(request);
    for (DiskRequest* request : queue_.TakeEverything())
        Free(request);
    for (DiskRequest* list : {completions_.Take(), completions_.TakeInOrder()}) {
        for (DiskRequest* request = list; request != nullptr;) {
            DiskRequest* next = request->next;
            Free(request);
            request = next;
        }
    }
}

void DiskThread::Start() {
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
}

std::unique_ptr<DiskRequest> DiskThread::CreateRequest(DiskRequestKind kind, FileStorage& storage,
                                                       DiskCompletion completion, void* user) {
    auto request = std::make_unique<DiskRequest>();
    request->kind = kind;
    request->storage = &storage;
    request->completion = completion;
    request->user = user;
    storage.pending_requests.fetch_add(1, std::memory_order_relaxed);
    outstanding_.fetch_add(1, std::memory_order_relaxed);
    return request;
}

void DiskThread::Submit(std::unique_ptr<DiskRequest> request) {
    const DiskRequestKind kind = request->kind;
    const int32_t write_queue_kib = config_.diskio_write_queue_size.load();
    bool backlog = false;
    if (request->kind == DiskRequestKind::Write) {
        const uint64_t bytes = request->buffer.size();
        backlog = held_write_bytes_.fetch_add(bytes, std::memory_order_relaxed) + bytes >=
                  write_backlog_limit();
    }
    switch (queue_.Submit(request.release(), write_queue_kib, busy())) {
        case DiskQueue::SubmitResult::kBuffered:
            if (!backlog) return;
            break;
        case DiskQueue::SubmitResult::kWakeOverloaded:
            disk_overload_.store(kOverloadSeconds, std::memory_order_relaxed);
            break;
        case DiskQueue::SubmitResult::kWake:
            break;
    }
    // Reads, hashes and checks wait for no pause: it is there only to gather writes. Nor does
    // a full write backlog, which is about to stop receiving until the disk catches up.
    if (backlog) queue_.RequestFlush();
    if (backlog || (kind != DiskRequestKind::Write && IsByteRangeKind(kind))) {
        {
            std::lock_guard lock(sleep_mutex_);
            urgent_ = true;
        }
        sleep_cv_.notify_all();
    }
    wake_.Set();
}

void DiskThread::CloseFiles(FileStorage& storage, int32_t index) {
    auto request = CreateRequest(DiskRequestKind::Close, storage, nullptr, nullptr);
    request->length = index;
    Submit(std::move(request));
}

void DiskThread::Tick(bool force) {
    const uint32_t overload = disk_overload_.load(std::memory_order_relaxed);
    if (overload > 0) disk_overload_.store(overload - 1, std::memory_order_relaxed);
    if (queue_.Tick(force)) wake_.Set();
}

void DiskThread::DeliverCompletions() {
    // The hashed pieces come last, in the order they were read.
    for (DiskRequest* list : {completions_.Take(), completions_.TakeInOrder()}) {
        for (DiskRequest* request = list; request != nullptr;) {
            DiskRequest* next = request->next;
            request->next = nullptr;
            request->storage->pending_requests.fetch_sub(1, std::memory_order_relaxed);
            if (request->completion) request->completion(*request);
            delete request;
            outstanding_.fetch_sub(1, std::memory_order_release);
            request = next;
        }
    }
}

void DiskThread::Free(DiskRequest* request) {
    if (request->kind == DiskRequestKind::Write) WriteDone(*request);
    request->storage->pending_requests.fetch_sub(1, std::memory_order_relaxed);
    outstanding_.fetch_sub(1, std::memory_order_release);
    delete request;
}

void DiskThread::Run() {
    SignalStackForThisThread();
    for (;;) {
        wake_.Wait();
        if (stop_.load(std::memory_order_relaxed)) return;
        {
            // Whatever arrives from here on may cut the pause after this batch short.
            std::lock_guard lock(sleep_mutex_);
            urgent_ = false;
        }
        std::vector<DiskRequest*> batch = queue_.TakeBatch();
        if (batch.empty()) continue;

        const uint32_t started = TickCount();
        busy_.store(true, std::memory_order_relaxed);
        batch_size_.store(static_cast<uint32_t>(batch.size()), std::memory_order_relaxed);
        OrderBatch(batch);
        uint64_t bytes_written = 0;
        // Finished requests go back in runs: one push (and at most one wake-up of the network
        // thread) per millisecond of work rather than one per request.
        DiskRequest* run_first = nullptr;
        DiskRequest* run_last = nullptr;
        uint32_t run_started = started;
        for (size_t i = 0, run = 0; i < batch.size(); ++i) {
            DiskRequest* request = batch[i];
            request->next = nullptr;
            if (request->kind == DiskRequestKind::Write && before_write_) before_write_();
            if (request->kind == DiskRequestKind::Check && run == 0) {
                // The pool delivers it once hashed; the completions held here still go back
                // on time.
                HashOnPool(*request);
                const uint32_t now = TickCount();
                if (now != run_started && run_first != nullptr) {
                    completions_.Push(run_first, run_last);
                    run_first = run_last = nullptr;
                    run_started = now;
                }
                continue;
            }
            // A run of adjacent reads or writes goes to the file in one call; its requests
            // then only pass through here for their completion.
            if (run == 0) {
                run = RunLength(batch, i);
                if (run > 1) {
                    ExecuteRun(std::span(batch).subspan(i, run));
                } else {
                    Execute(*request);
                }
            }
            --run;
            if (request->kind == DiskRequestKind::Write) {
                // A failed write counts too: the disk was busy with it all the same.
                if (request->length > 0) bytes_written += static_cast<uint64_t>(request->length);
                // Its data is no longer needed; counted down before the push, so that the
                // network thread, woken by the completion, sees the room made.
                WriteDone(*request);
            }
            request->next = run_first;
            run_first = request;
            if (run_last == nullptr) run_last = request;
            const uint32_t now = TickCount();
            if (now != run_started) {
                completions_.Push(run_first, run_last);
                run_first = run_last = nullptr;
                run_started = now;
            }
        }
        if (run_first != nullptr) completions_.Push(run_first, run_last);
        busy_.store(false, std::memory_order_relaxed);
        const uint32_t elapsed = TickCount() - started;
        disk_write_rate_.store(NextDiskWriteRate(disk_write_rate(), bytes_written, elapsed),
                               std::memory_order_relaxed);

        // The pause gathers writes for the next batch, so only a batch that wrote is followed
        // by one. Requests submitted meanwhile have set the wake event again, so the next
        // batch starts right after it.
        const int64_t pause = int64_t{config_.diskio_delay.load()} - elapsed;
        if (bytes_written > 0 && pause > 0) SleepBetweenBatches(static_cast<uint32_t>(pause));
    }
}

void DiskThread::WriteDone(DiskRequest& request) {
    held_write_bytes_.fetch_sub(request.buffer.size(), std::memory_order_relaxed);
    std::vector<uint8_t>().swap(request.buffer);
}

void DiskThread::SleepBetweenBatches(uint32_t ms) {
    std::unique_lock lock(sleep_mutex_);
    // A read, hash or check that arrived, or a full write backlog, cuts the pause short.
    sleep_cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] {
        return stop_.load(std::memory_order_relaxed) || urgent_ ||
               held_write_bytes_.load(std::memory_order_relaxed) >= write_backlog_limit();
    });
}

ErrorCode DiskThread::HashWithBlockDigests(DiskRequest& request) {
    // The range is read once into memory and hashed twice over: as a whole and per block.
    const auto length = static_cast<uint32_t>(request.length);
    ErrorCode error = request.storage->Transfer(config_, DiskRequestKind::Read, request.offset,
                                                length, request.buffer, nullptr);
    if (error == kErrSuccess) {
        PieceHashUpdate(request.hash, request.buffer.data(), length);
        for (uint32_t at = 0; at < length; at += request.digest_block_size) {
            const uint32_t n = std::min(request.digest_block_size, length - at);
            request.block_digests.push_back(Sha1Hash(request.buffer.data() + at, n));
        }
    }
    std::vector<uint8_t>().swap(request.buffer);
    return error;
}

void DiskThread::HashOnPool(DiskRequest& request) {
    const size_t length = request.length > 0 ? static_cast<size_t>(request.length) : 0;
    HashPool::Buffer* buffer = hash_pool_.Acquire(length);
    if (request.length < 0) {
        request.error = kErrInvalidParameter;
    } else {
        // Without a context the range is read into the buffer, with the Check's own open mode.
        request.error = request.storage->Transfer(config_, DiskRequestKind::Check, request.offset,
                                                  static_cast<uint32_t>(length), *buffer, nullptr);
        if (request.error != kErrSuccess) request.error_text = request.storage->TakeErrorText();
    }
    hash_pool_.Hash(request, buffer);
}

size_t DiskThread::RunLength(const std::vector<DiskRequest*>& batch, size_t first) {
    // Bounded so that one call moves at most a few MiB and the completions keep flowing.
    constexpr size_t kMaxRun = 64;
    const DiskRequest& head = *batch[first];
    auto joins = [&](const DiskRequest& r) {
        return r.kind == head.kind && r.storage == head.storage && r.length > 0 &&
               (r.kind == DiskRequestKind::Read ||
                (r.kind == DiskRequestKind::Write &&
                 r.buffer.size() >= static_cast<size_t>(r.length)));
    };
    if (!joins(head)) return 1;
    // A run stays inside one file.
    const uint64_t file_end = head.storage->FileEndAt(head.offset);
    size_t n = 1;
    uint64_t end = head.offset + static_cast<uint64_t>(head.length);
    while (first + n < batch.size() && n < kMaxRun && end <= file_end) {
        const DiskRequest& next = *batch[first + n];
        if (!joins(next) || next.offset != end ||
            next.offset + static_cast<uint64_t>(next.length) > file_end) {
            break;
        }
        end += static_cast<uint64_t>(next.length);
        ++n;
    }
    return n;
}

void DiskThread::ExecuteRun(std::span<DiskRequest*> run) {
    const DiskRequest& head = *run.front();
    std::vector<iovec> slices;
    slices.reserve(run.size());
    for (DiskRequest* request : run) {
        const auto length = static_cast<size_t>(request->length);
        if (request->kind == DiskRequestKind::Read && request->buffer.size() < length) {
            request->buffer.resize(length);
        }
        slices.push_back({request->buffer.data(), length});
    }
    if (head.storage->TransferRun(config_, head.kind, head.offset, slices) == kErrSuccess) {
        for (DiskRequest* request : run)
            request->error = kErrSuccess;
        return;
    }
    for (DiskRequest* request : run)
        Execute(*request);
}

void DiskThread::Execute(DiskRequest& request) {
    FileStorage& storage = *request.storage;
    switch (request.kind) {
        case DiskRequestKind::Read:
        case DiskRequestKind::Write:
        case DiskRequestKind::Hash:
        case DiskRequestKind::Check:
            if (request.length < 0) {
                request.error = kErrInvalidParameter;
                break;
            }
            if (request.kind == DiskRequestKind::Hash && request.digest_block_size > 0) {
                request.error = HashWithBlockDigests(request);
                break;
            }
            request.error = storage.Transfer(config_, request.kind, request.offset,
                                             static_cast<uint32_t>(request.length), request.buffer,
                                             &request.hash);
            break;
        case DiskRequestKind::Move:
            request.error = storage.MoveData(request.new_path);
            if (request.error == kErrSuccess) {
                // The paths are engine state: the UI reads them under EngineLock.
                if (engine_lock_) {
                    std::lock_guard lock(*engine_lock_);
                    storage.SetDataPath(request.new_path);
                } else {
                    storage.SetDataPath(request.new_path);
                }
            }
            break;
        case DiskRequestKind::Close:
            storage.CloseFile(request.length);
            request.error = kErrSuccess;
            break;
        case DiskRequestKind::Allocate:
            request.error = storage.Allocate(config_);
            break;
        case DiskRequestKind::SyncPartFile:
            request.error = storage.SyncPartFile(config_);
            break;
        case DiskRequestKind::CreateEmptyFiles:
            request.error = storage.CreateEmptyFiles(config_);
            break;
    }
    if (request.error != kErrSuccess) request.error_text = storage.TakeErrorText();
}

}  // namespace kv
