// The engine's values as automation VARIANTs and back. The engine never
// sees a VARIANT: every member converts its VARIANT arguments to
// xq::EngineValue on the way in and the engine's values to VARIANTs on the
// way out, here and nowhere else. Failures to allocate throw
// OleError(E_OUTOFMEMORY).
#ifndef XQ_ACTIVEX_ENGINE_VALUE_VARIANT_H
#define XQ_ACTIVEX_ENGINE_VALUE_VARIANT_H

#include <windows.h>
#include <oleauto.h>

#include "engine_value.h"

#include <string>

namespace xq
{

// A host's VARIANT as the engine's value, looking through one VT_BYREF
// level (how a script passes its variables): Empty and Null as they are; a
// one-dimensional byte array (also a script's Array(...) of numbers 0..255)
// as bytes; a one-dimensional array of 32-bit integers as integers.
// Anything else (a number, a string, an object, an array of another
// shape) is no array for the engine and comes in as Empty, which the
// operations that need a template refuse as they refuse Empty.
EngineValue variant_to_engine_value(const VARIANT &value);

// *result := the engine's value (Empty, Null, VT_ARRAY|VT_UI1 or
// VT_ARRAY|VT_I4, one dimension, lower bound 0). result must hold nothing
// the caller still has to free.
void engine_value_to_variant(const EngineValue &value, VARIANT *result);

// An in/out VARIANT that the engine was handed as a variable: when the
// engine's value after the call differs from `before` (what the host's
// VARIANT held, converted), the host's VARIANT (or the variable a
// VT_BYREF|VT_VARIANT refers to) is replaced by it; a VT_BYREF byte or
// integer array receives a new array of its own kind in place. Unchanged
// values leave the host's VARIANT exactly as it was, in its own form. The
// new value is made before the old one is freed, so on failure the host's
// VARIANT is kept.
void store_engine_value(VARIANT *inOut, const EngineValue &before, const EngineValue &after);

// A BSTR's text handed to the engine unconverted: one 8-bit character per
// UTF-16 unit, its low byte when the unit is below 256 and "?" otherwise,
// so the text keeps its length (what a template text's length rule
// counts). A nil BSTR is empty.
std::string bstr_units_to_string(BSTR text);

} // namespace xq

#endif
