// Owning holders for COM references, BSTRs and VARIANTs: each releases
// what it holds when it goes, so no early return leaks a reference.
#ifndef XQ_ACTIVEX_COM_PTR_H
#define XQ_ACTIVEX_COM_PTR_H

#include <windows.h>
#include <oleauto.h>

#include <utility>

namespace xq
{

// One counted reference to a COM interface.
template <typename T> class ComPtr
{
  public:
    ComPtr() = default;
    // Takes a new reference of its own to p.
    explicit ComPtr(T *p) : p_(p)
    {
        if (p_)
            p_->AddRef();
    }
    ComPtr(const ComPtr &other) : ComPtr(other.p_) {}
    ComPtr(ComPtr &&other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    ComPtr &operator=(ComPtr other) noexcept
    {
        std::swap(p_, other.p_);
        return *this;
    }
    ~ComPtr() { reset(); }

    T *get() const { return p_; }
    T *operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

    // Releases the reference held and gives the slot for a call that
    // hands out a new one.
    T **put()
    {
        reset();
        return &p_;
    }
    void **put_void() { return reinterpret_cast<void **>(put()); }
    void reset()
    {
        if (p_)
            std::exchange(p_, nullptr)->Release();
    }
    // Gives the reference held to the caller.
    T *detach() { return std::exchange(p_, nullptr); }

  private:
    T *p_ = nullptr;
};

// A BSTR this code owns.
class Bstr
{
  public:
    Bstr() = default;
    explicit Bstr(const wchar_t *text) : s_(SysAllocString(text)) {}
    Bstr(const Bstr &) = delete;
    Bstr &operator=(const Bstr &) = delete;
    Bstr(Bstr &&other) noexcept : s_(std::exchange(other.s_, nullptr)) {}
    ~Bstr() { SysFreeString(s_); }

    BSTR get() const { return s_; }
    BSTR *put()
    {
        SysFreeString(std::exchange(s_, nullptr));
        return &s_;
    }
    BSTR detach() { return std::exchange(s_, nullptr); }

  private:
    BSTR s_ = nullptr;
};

// A VARIANT this code owns, cleared when it goes.
class Variant
{
  public:
    Variant() { VariantInit(&v_); }
    Variant(const Variant &) = delete;
    Variant &operator=(const Variant &) = delete;
    ~Variant() { VariantClear(&v_); }

    VARIANT &get() { return v_; }
    const VARIANT &get() const { return v_; }
    VARIANT *ptr() { return &v_; }
    // Empties the value and gives it for a call that fills it.
    VARIANT *put()
    {
        VariantClear(&v_);
        return &v_;
    }

  private:
    VARIANT v_;
};

} // namespace xq

#endif
