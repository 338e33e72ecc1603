// CString: the framework's 8-bit text value.
#pragma once

#include <string>

#include "winapi.h"

class CString {
  public:
    CString() = default;
    CString(const char* text)
        : s_(text != nullptr ? text : "") {}        // NOLINT: implicit as in the framework
    CString(const std::string& text) : s_(text) {}  // NOLINT

    bool IsEmpty() const { return s_.empty(); }

    operator const char*() const { return s_.c_str(); }  // NOLINT: LPCTSTR conversion
    const char* GetString() const { return s_.c_str(); }
    const std::string& str() const { return s_; }

    // printf-style; each %d a signed decimal, as the C library formats it.
    void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));

    friend CString operator+(const CString& a, const CString& b) { return CString(a.s_ + b.s_); }
    friend bool operator==(const CString& a, const CString& b) { return a.s_ == b.s_; }
    friend bool operator==(const CString& a, const char* b) { return a.s_ == (b ? b : ""); }

  private:
    std::string s_;
};
