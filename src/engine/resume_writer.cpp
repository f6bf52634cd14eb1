#include "engine/resume_writer.h"

#include <utility>

#include "os/error_code.h"
#include "os/file.h"
#include "util/log_store.h"

namespace kv {

ResumeWriter::~ResumeWriter() {
    {
        std::lock_guard lock(queue_mutex_);
        stop_ = true;
    }
    queue_changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

bool ResumeWriter::Write(const ResumeSnapshot& snapshot) {
    std::lock_guard lock(write_mutex_);
    if (snapshot.number <= written_) return true;
    if (before_write) before_write(snapshot);
    ErrorCode error = kErrSuccess;
    const bool saved = FileWriteAll(snapshot.path, snapshot.bytes, &error);
    std::string text;
    if (!saved) text = "Unable to save the resume file " + snapshot.path + ": " + ErrorText(error);
    {
        std::lock_guard error_lock(error_mutex_);
        // Said once when saving starts to fail (or fails for another reason), not at every try.
        if (!saved && text != error_) LogText(text);
        error_ = std::move(text);
    }
    if (saved) written_ = snapshot.number;
    return saved;
}

std::string ResumeWriter::error() const {
    std::lock_guard lock(error_mutex_);
    return error_;
}

void ResumeWriter::Post(ResumeSnapshot snapshot) {
    {
        std::lock_guard lock(queue_mutex_);
        if (!posted_ || posted_->number < snapshot.number) posted_ = std::move(snapshot);
        if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    }
    queue_changed_.notify_all();
}

void ResumeWriter::Flush() {
    std::unique_lock lock(queue_mutex_);
    queue_changed_.wait(lock, [this] { return !posted_ && !writing_; });
}

void ResumeWriter::Run() {
    std::unique_lock lock(queue_mutex_);
    for (;;) {
        queue_changed_.wait(lock, [this] { return posted_ || stop_; });
        if (!posted_) return;  // stopping, with nothing left to write
        const ResumeSnapshot snapshot = std::move(*posted_);
        posted_.reset();
        writing_ = true;
        lock.unlock();
        // A failed write is not retried here: the next save, at the latest the periodic one
        // of the front end, writes the file whole again.
        (void)Write(snapshot);
        lock.lock();
        writing_ = false;
        queue_changed_.notify_all();
    }
}

}  // namespace kv
