#pragma once

// Deep-copy value holder for private implementation records. Only construction needs the
// complete T: copy, assignment and destruction go through a strategy object made at
// construction, so an owning class can keep its implicit copy and destructor with T declared
// only in its header.

#include <boost/core/noncopyable.hpp>
#include <boost/smart_ptr/intrusive_ptr.hpp>
#include <boost/smart_ptr/intrusive_ref_counter.hpp>

namespace vantrel {

// Intrusive use count of the strategy objects. Holders copied from one origin share one
// strategy on any number of threads, so the count is atomic.
template <class Derived>
using reference_counter = boost::intrusive_ref_counter<Derived, boost::thread_safe_counter>;

template <class T>
class cloner {
public:
    class impl_base : public reference_counter<impl_base>, private boost::noncopyable {
    public:
        virtual ~impl_base() = default;
        // A new T copied from *source, null for null.
        virtual T* clone(const T* source) const = 0;
        // Deletes value; nothing for null.
        virtual void destroy(T* value) const noexcept = 0;
    };

    class impl final : public impl_base {
    public:
        T* clone(const T* source) const override { return source ? new T(*source) : nullptr; }
        void destroy(T* value) const noexcept override { delete value; }
    };

    // Takes ownership of value; null gives an empty holder.
    explicit cloner(T* value = nullptr) : value_(value) {
        if (value_) {
            try {
                impl_ = new impl;
            } catch (...) {
                delete value_;
                throw;
            }
        }
    }

    cloner(const cloner& other) : impl_(other.impl_) {
        if (impl_) value_ = impl_->clone(other.value_);
    }

    // Strong guarantee: a failing clone leaves this holder as it was.
    cloner& operator=(const cloner& other) {
        T* copy = other.impl_ ? other.impl_->clone(other.value_) : nullptr;
        boost::intrusive_ptr<const impl_base> strategy = other.impl_;
        T* old = value_;
        value_ = copy;
        impl_.swap(strategy);
        if (strategy) strategy->destroy(old);
        return *this;
    }

    ~cloner() {
        if (impl_) impl_->destroy(value_);
    }

    T* get() noexcept { return value_; }
    const T* get() const noexcept { return value_; }
    T* operator->() noexcept { return value_; }
    const T* operator->() const noexcept { return value_; }
    T& operator*() noexcept { return *value_; }
    const T& operator*() const noexcept { return *value_; }

private:
    T* value_ = nullptr;
    boost::intrusive_ptr<const impl_base> impl_;
};

}  // namespace vantrel
