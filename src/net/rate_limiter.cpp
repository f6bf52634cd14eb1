/*
 * Keeps an intrusive doubly linked list of limiters. Link appends at the tail, Unlink splices the
 * neighbours together, and the list's destructor unlinks every remaining member.
 */
#include "net/rate_limiter.h"

namespace kv {

void RateLimiter::Link(RateLimiterList& list) {
    // Unlinking first keeps a limiter in one list at a time and the list sizes correct.
    Unlink();
    list_ = &list;
    prev_ = list.tail_;
    next_ = nullptr;
    if (list.tail_ != nullptr) {
        list.tail_->next_ = this;
    } else {
        list.head_ = this;
    }
    list.tail_ = this;
    ++list.size_;
}

void RateLimiter::Unlink() {
    if (list_ == nullptr) return;
    (prev_ != nullptr ? prev_->next_ : list_->head_) = next_;
    (next_ != nullptr ? next_->prev_ : list_->tail_) = prev_;
    --list_->size_;
    list_ = nullptr;
    prev_ = next_ = nullptr;
    pass_index = -1;
}

RateLimiterList::~RateLimiterList() {
    while (head_ != nullptr)
        head_->Unlink();
}

}  // namespace kv
