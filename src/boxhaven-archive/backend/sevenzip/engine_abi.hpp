/*
 * Describes the binary interface to the engine: exported functions whose types are taken with
 * decltype, and tables of function pointers for the objects CreateObject hands out. A caller
 * creates a handler by class id, reaches its table through the object pointer, and passes that
 * same pointer back as the first argument. Nothing checks these declarations against the loaded
 * library, so signatures and slot order must match it exactly.
 */
#pragma once

// Tables of the engine's own objects that we call.

#include <cstdint>

#include "com.hpp"

// The engine's exports, declared for the calls bound by name: the engine
// is never linked.
extern "C" {
boxhaven::sz::HRESULT CreateObject(const boxhaven::sz::Guid* class_id, const boxhaven::sz::Guid* iid, void** out);
// Looked up at run time; when this or GetMethodProperty is absent, the engine counts as having no
// RAR decoder.
boxhaven::sz::HRESULT GetNumberOfMethods(std::uint32_t* count);
boxhaven::sz::HRESULT GetMethodProperty(std::uint32_t index, boxhaven::sz::PROPID prop,
                                        boxhaven::sz::PropVariant* value);
boxhaven::sz::HRESULT GetModuleProp(boxhaven::sz::PROPID prop, boxhaven::sz::PropVariant* value);
}

namespace boxhaven::sz {

using CreateObjectFn = decltype(&::CreateObject);
using GetNumberOfMethodsFn = decltype(&::GetNumberOfMethods);
using GetMethodPropertyFn = decltype(&::GetMethodProperty);
using GetModulePropFn = decltype(&::GetModuleProp);

// Slots are found by position, so even entries nobody calls must stay in place.
struct InArchiveVtbl {
  HRESULT (*QueryInterface)(void*, const Guid*, void**);
  std::uint32_t (*AddRef)(void*);
  std::uint32_t (*Release)(void*);
  HRESULT (*Open)(void* self, void* stream, const std::uint64_t* max_check_start, void* open_callback);
  HRESULT (*Close)(void* self);
  HRESULT (*GetNumberOfItems)(void* self, std::uint32_t* count);
  // Callers pass a fresh value and clear it afterwards, since it may own a string.
  HRESULT (*GetProperty)(void* self, std::uint32_t index, PROPID prop, PropVariant* value);
  // Null indices with count 0xFFFFFFFF select all items; otherwise callers list indices in
  // ascending order. A test_mode of 0 extracts.
  HRESULT (*Extract)(void* self, const std::uint32_t* indices, std::uint32_t count, std::int32_t test_mode,
                     void* extract_callback);
  HRESULT (*GetArchiveProperty)(void* self, PROPID prop, PropVariant* value);
  HRESULT (*GetNumberOfProperties)(void* self, std::uint32_t* count);
  HRESULT (*GetPropertyInfo)(void* self, std::uint32_t index, Bstr* name, PROPID* prop, std::uint16_t* vt);
  HRESULT (*GetNumberOfArchiveProperties)(void* self, std::uint32_t* count);
  HRESULT (*GetArchivePropertyInfo)(void* self, std::uint32_t index, Bstr* name, PROPID* prop, std::uint16_t* vt);
};

// The writer side. Neither table has a destructor slot on this engine.
struct OutArchiveVtbl {
  HRESULT (*QueryInterface)(void*, const Guid*, void**);
  std::uint32_t (*AddRef)(void*);
  std::uint32_t (*Release)(void*);
  HRESULT (*UpdateItems)(void* self, void* out_stream, std::uint32_t count, void* update_callback);
  HRESULT (*GetFileTimeType)(void* self, std::uint32_t* type);
};
struct SetPropertiesVtbl {
  HRESULT (*QueryInterface)(void*, const Guid*, void**);
  std::uint32_t (*AddRef)(void*);
  std::uint32_t (*Release)(void*);
  HRESULT (*SetProperties)(void* self, const wchar_t* const* names, const PropVariant* values, std::uint32_t count);
};

// 8 * 1024 * 1024, so 8 MiB. Open takes this limit by address, hence a named object.
inline constexpr std::uint64_t MAX_CHECK_START_POSITION = 8388608;

}  // namespace boxhaven::sz
