#pragma once
// IRestrictedErrorInfo, the richer error information a failing COM call may leave on the
// thread. Older MinGW headers lack it, so it is declared here with its published layout.
#include <windows.h>
#include <oleauto.h>

#if __has_include(<restrictederrorinfo.h>)
#include <restrictederrorinfo.h>
#else
struct IRestrictedErrorInfo : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetErrorDetails(BSTR* description, HRESULT* error, BSTR* restricted_description,
                                                    BSTR* capability_sid) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetReference(BSTR* reference) = 0;
};
#endif

// {82BA7092-4C88-427D-A7BC-16DD93FEB67E}
inline constexpr IID kIidRestrictedErrorInfo = {0x82ba7092, 0x4c88, 0x427d, {0xa7, 0xbc, 0x16, 0xdd, 0x93, 0xfe, 0xb6, 0x7e}};
