// Run-time bindings of the reader libraries: one record of entry points
// per library, each field named and typed as the export it holds, filled
// by one Load* routine from a table of export names.
//
// A record belongs to the reader manager that loaded its library, beside
// the module handle: its entries are valid only while that manager keeps
// the library loaded (there are no process-wide entry points that could
// outlive their module). Libraries are loaded by full path from the
// engine's own module folder, never through the current directory or the
// search path; the *InFolder forms take another folder (tests bind variant
// builds kept there).
//
// Every Load* routine:
//  1. loads its library and stores the module handle (0 on failure) at
//     *module;
//  2. when it could not be loaded: empties the record and returns false;
//  3. looks up every export of its table, in order, storing each entry
//     (nil when missing) — every lookup is made even after one fails;
//  4. returns true only when every entry was found.
// The handle stays stored when an export is missing, so the manager frees
// the library all the same. Nothing here raises.
//
// The dewarp library is optional and never freed: LoadDewarp leaves
// DewarpModule 0 and no entry when the library or its export is missing
// (the library then stays loaded), and dewarping is available exactly when
// DewarpModule is not 0.
#ifndef XQ_READERS_LIBRARY_BINDINGS_H
#define XQ_READERS_LIBRARY_BINDINGS_H

#include "dynamic_library.h"
#include "reader_abi.h"

#include <string>
#include <vector>

namespace xq
{

// The library files.
extern const char DP_FPFNS_FILE[];  // "dpFpFns.dll"
extern const char DP_FTREX_FILE[];  // "dpFtrEx.dll"
extern const char DP_MATCH_FILE[];  // "dpMatch.dll"
extern const char XQ_DEVCTL_FILE[]; // "xqDevCtl.dll"
extern const char DEWARP_FILE[];    // "dewarp.dll"

// An export that is bound and required but never called.
using UncalledEntry = DP_unused_t;

// dpFpFns.dll: devices and image acquisition; the 25 exports in binding order.
struct DpFpFns {
    FT_getVersionInfo_t FT_getVersionInfo = nullptr;
    FT_init_t FT_init = nullptr;
    UncalledEntry FT_setupPlugAndPlayMonitor = nullptr;
    FT_setupUIlink_t FT_setupUIlink = nullptr;
    UncalledEntry FT_getSettings = nullptr;
    FT_terminate_t FT_terminate = nullptr;
    FT_createContext_t FT_createContext = nullptr;
    FT_closeContext_t FT_closeContext = nullptr;
    UncalledEntry FT_setSecurityLevel = nullptr;
    UncalledEntry FT_getSecurityLevel = nullptr;
    FT_getNumDevices_t FT_getNumDevices = nullptr;
    UncalledEntry FT_getConnectedDeviceInfo = nullptr;
    FT_getDeviceInfo_t FT_getDeviceInfo = nullptr;
    FT_getDeviceList_t FT_getDeviceList = nullptr;
    FT_connectDevice_t FT_connectDevice = nullptr;
    FT_disconnectDevice_t FT_disconnectDevice = nullptr;
    UncalledEntry FT_startMonitoringDevice = nullptr;
    FT_flushFpImages_t FT_flushFpImages = nullptr;
    FT_getFeaturesLen_t FT_getFeaturesLen = nullptr;
    FT_acquireImage_t FT_acquireImage = nullptr;
    UncalledEntry FT_getImagePixels = nullptr;
    UncalledEntry FT_acquireFeatures = nullptr;
    UncalledEntry FT_register = nullptr;
    UncalledEntry FT_verify = nullptr;
    UncalledEntry FT_verifyEx = nullptr;
};

// dpFtrEx.dll: feature extraction; the 9 exports in binding order.
struct DpFtrEx {
    UncalledEntry FX_getVersionInfo = nullptr;
    FX_init_t FX_init = nullptr;
    FX_createContext_t FX_createContext = nullptr;
    FX_installImgPreProcess_t FX_installImgPreProcess = nullptr;
    FX_uninstallImgPreProcess_t FX_uninstallImgPreProcess = nullptr;
    FX_closeContext_t FX_closeContext = nullptr;
    FX_terminate_t FX_terminate = nullptr;
    UncalledEntry FX_getFeaturesLen = nullptr;
    FX_extractFeatures_t FX_extractFeatures = nullptr;
};

// dpMatch.dll: registration features and verification; the 11 exports in
// binding order.
struct DpMatch {
    UncalledEntry MC_getVersionInfo = nullptr;
    MC_init_t MC_init = nullptr;
    MC_terminate_t MC_terminate = nullptr;
    MC_createContext_t MC_createContext = nullptr;
    MC_closeContext_t MC_closeContext = nullptr;
    UncalledEntry MC_getSettings = nullptr;
    MC_setSecurityLevel_t MC_setSecurityLevel = nullptr;
    UncalledEntry MC_getSecurityLevel = nullptr;
    UncalledEntry MC_getFeaturesLen = nullptr;
    MC_verifyFeaturesEx_t MC_verifyFeaturesEx = nullptr;
    MC_generateRegFeatures_t MC_generateRegFeatures = nullptr;
};

// xqDevCtl.dll: the maker's reader; the 7 exports in binding order.
struct XQDevCtl {
    FT_OpenReader_t FT_OpenReader = nullptr;
    FT_BeginCapture_t FT_BeginCapture = nullptr;
    FT_StopCapture_t FT_StopCapture = nullptr;
    FT_GetReaderInfo_t FT_GetReaderInfo = nullptr;
    UncalledEntry FT_CtrlReader = nullptr;
    UncalledEntry FT_ReadMemory = nullptr;
    FT_CloseReader_t FT_CloseReader = nullptr;
};

// dewarp.dll.
struct DewarpBinding {
    ModuleHandle DewarpModule = 0;
    dewarpImageAndStretch_t dewarpImageAndStretch = nullptr;
};

bool LoadDpFpFns(ModuleHandle *module, DpFpFns &fns);
bool LoadDpFtrEx(ModuleHandle *module, DpFtrEx &fns);
bool LoadDpMatch(ModuleHandle *module, DpMatch &fns);
bool LoadXQDevCtl(ModuleHandle *module, XQDevCtl &fns);
// True when dewarping is available.
bool LoadDewarp(DewarpBinding &binding);

// The same from folder.
bool LoadDpFpFnsInFolder(const std::string &folder, ModuleHandle *module, DpFpFns &fns);
bool LoadDpFtrExInFolder(const std::string &folder, ModuleHandle *module, DpFtrEx &fns);
bool LoadDpMatchInFolder(const std::string &folder, ModuleHandle *module, DpMatch &fns);
bool LoadXQDevCtlInFolder(const std::string &folder, ModuleHandle *module, XQDevCtl &fns);
bool LoadDewarpInFolder(const std::string &folder, DewarpBinding &binding);

// The exports of a record that are not bound, in binding order.
std::vector<std::string> MissingExports(const DpFpFns &fns);
std::vector<std::string> MissingExports(const DpFtrEx &fns);
std::vector<std::string> MissingExports(const DpMatch &fns);
std::vector<std::string> MissingExports(const XQDevCtl &fns);

} // namespace xq

#endif
