// What every stand-in library shares at its boundary: how an export is
// declared, and the code of the structured exception by which a stand-in
// "raises" when a test asks it to.
//
// Exports are plain C functions with the reader run times' convention
// (__stdcall in the 32-bit Windows build). Which names a library exports
// is decided by its export list (standins/CMakeLists.txt), which becomes
// the .def file on Windows and the version script natively: nothing else
// of a stand-in is visible, in particular not the algorithm library it
// links.
#ifndef XQ_STANDIN_EXPORT_H
#define XQ_STANDIN_EXPORT_H

#include "reader_abi.h"

#define SIM_EXPORT extern "C"

// The code of the structured exception a stand-in raises on Windows
// (customer bit set, facility 0x585 "XQ"). Natively a stand-in throws a
// StandinFault instead.
#define XQ_STANDIN_FAULT_CODE 0xE5850001u

// The status an acquisition of the simulated reader ends with when the
// status callback answered 0, and when its context has no usable UI link.
enum { SIM_ACQUIRE_CANCELLED = 6, SIM_ACQUIRE_NOT_READY = 7 };

#endif
