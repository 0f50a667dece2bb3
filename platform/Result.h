// Result codes in the Windows convention: non-negative is success,
// negative is failure. Codes are handed upwards unchanged.
#pragma once
#include <cstdint>

using HRESULT = std::int32_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
// The photo's format is claimed by no camera plug-in (ERROR_NOT_SUPPORTED).
inline constexpr HRESULT E_NOTSUPPORTED = static_cast<HRESULT>(0x80070032u);
// A factory was handed a null out pointer.
inline constexpr HRESULT E_NULL_OUT = static_cast<HRESULT>(0xE0830002u);
// The photo file cannot be found or its last-write time cannot be read.
inline constexpr HRESULT E_PHOTO_NOT_FOUND = static_cast<HRESULT>(0xE083000Fu);

inline constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
inline constexpr bool FAILED(HRESULT hr) { return hr < 0; }
