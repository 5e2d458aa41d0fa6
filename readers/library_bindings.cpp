/*
 * Turns export names into typed function pointers for the reader libraries. Each record type has a
 * constant table with one row per field, and two templates walk these tables: one loads a library
 * and fills the record, the other reads a filled record back and lists the empty fields. The
 * public functions only pair a file name, a table and a folder choice with those templates. The
 * dewarp library has a single export and its own routine, with stricter rules on what is stored.
 * Nothing is cached here, so handles and entries live solely in the caller's objects.
 */
#include "library_bindings.h"

namespace xq
{

// A const array at namespace scope would have internal linkage by itself; the extern declarations
// in the included header are what make these names visible to other files.
const char DP_FPFNS_FILE[] = "dpFpFns.dll";
const char DP_FTREX_FILE[] = "dpFtrEx.dll";
const char DP_MATCH_FILE[] = "dpMatch.dll";
const char XQ_DEVCTL_FILE[] = "xqDevCtl.dll";
const char DEWARP_FILE[] = "dewarp.dll";

namespace
{

// One export of a record: its name, how to store an entry into its field
// and whether the field holds one.
template <class Record> struct ExportSlot {
    const char *name;
    void (*store)(Record &record, void *entry);
    bool (*bound)(const Record &record);
};

// The field name is also the string that is looked up, so renaming a field changes the export
// requested. The lambdas capture nothing, which lets them convert to the plain function pointers
// of the slot, and decltype casts the untyped entry to the field's own signature.
#define XQ_SLOT(Record, field)                                                                               \
    ExportSlot<Record>                                                                                       \
    {                                                                                                        \
#field, [](Record &r, void *entry) { r.field = reinterpret_cast<decltype(r.field)>(entry); },      \
            [](const Record &r) { return r.field != nullptr; }         \
    }

// A field without a row here would stay null, yet neither the load result nor MissingExports would
// show it.
const ExportSlot<DpFpFns> DP_FPFNS_EXPORTS[] = {
    XQ_SLOT(DpFpFns, FT_getVersionInfo),
    XQ_SLOT(DpFpFns, FT_init),
    XQ_SLOT(DpFpFns, FT_setupPlugAndPlayMonitor),
    XQ_SLOT(DpFpFns, FT_setupUIlink),
    XQ_SLOT(DpFpFns, FT_getSettings),
    XQ_SLOT(DpFpFns, FT_terminate),
    XQ_SLOT(DpFpFns, FT_createContext),
    XQ_SLOT(DpFpFns, FT_closeContext),
    XQ_SLOT(DpFpFns, FT_setSecurityLevel),
    XQ_SLOT(DpFpFns, FT_getSecurityLevel),
    XQ_SLOT(DpFpFns, FT_getNumDevices),
    XQ_SLOT(DpFpFns, FT_getConnectedDeviceInfo),
    XQ_SLOT(DpFpFns, FT_getDeviceInfo),
    XQ_SLOT(DpFpFns, FT_getDeviceList),
    XQ_SLOT(DpFpFns, FT_connectDevice),
    XQ_SLOT(DpFpFns, FT_disconnectDevice),
    XQ_SLOT(DpFpFns, FT_startMonitoringDevice),
    XQ_SLOT(DpFpFns, FT_flushFpImages),
    XQ_SLOT(DpFpFns, FT_getFeaturesLen),
    XQ_SLOT(DpFpFns, FT_acquireImage),
    XQ_SLOT(DpFpFns, FT_getImagePixels),
    XQ_SLOT(DpFpFns, FT_acquireFeatures),
    XQ_SLOT(DpFpFns, FT_register),
    XQ_SLOT(DpFpFns, FT_verify),
    XQ_SLOT(DpFpFns, FT_verifyEx),
};

const ExportSlot<DpFtrEx> DP_FTREX_EXPORTS[] = {
    XQ_SLOT(DpFtrEx, FX_getVersionInfo),
    XQ_SLOT(DpFtrEx, FX_init),
    XQ_SLOT(DpFtrEx, FX_createContext),
    XQ_SLOT(DpFtrEx, FX_installImgPreProcess),
    XQ_SLOT(DpFtrEx, FX_uninstallImgPreProcess),
    XQ_SLOT(DpFtrEx, FX_closeContext),
    XQ_SLOT(DpFtrEx, FX_terminate),
    XQ_SLOT(DpFtrEx, FX_getFeaturesLen),
    XQ_SLOT(DpFtrEx, FX_extractFeatures),
};

const ExportSlot<DpMatch> DP_MATCH_EXPORTS[] = {
    XQ_SLOT(DpMatch, MC_getVersionInfo),      XQ_SLOT(DpMatch, MC_init),
    XQ_SLOT(DpMatch, MC_terminate),           XQ_SLOT(DpMatch, MC_createContext),
    XQ_SLOT(DpMatch, MC_closeContext),        XQ_SLOT(DpMatch, MC_getSettings),
    XQ_SLOT(DpMatch, MC_setSecurityLevel),    XQ_SLOT(DpMatch, MC_getSecurityLevel),
    XQ_SLOT(DpMatch, MC_getFeaturesLen),      XQ_SLOT(DpMatch, MC_verifyFeaturesEx),
    XQ_SLOT(DpMatch, MC_generateRegFeatures),
};

// FT_CtrlReader and FT_ReadMemory count towards the load result although nothing calls them.
const ExportSlot<XQDevCtl> XQ_DEVCTL_EXPORTS[] = {
    XQ_SLOT(XQDevCtl, FT_OpenReader),  XQ_SLOT(XQDevCtl, FT_BeginCapture),
    XQ_SLOT(XQDevCtl, FT_StopCapture), XQ_SLOT(XQDevCtl, FT_GetReaderInfo),
    XQ_SLOT(XQDevCtl, FT_CtrlReader),  XQ_SLOT(XQDevCtl, FT_ReadMemory),
    XQ_SLOT(XQDevCtl, FT_CloseReader),
};

#undef XQ_SLOT

ModuleHandle load(const std::string *folder, const char *fileName)
{
    return folder ? load_library_in_folder(*folder, fileName) : load_library_beside_module(fileName);
}

// N is deduced from the table, so a new row needs no count changed elsewhere.
template <class Record, size_t N>
bool bind(const std::string *folder, const char *fileName, const ExportSlot<Record> (&table)[N],
          ModuleHandle *module, Record &record)
{
    // Emptied before any early return, so entries from an earlier load cannot survive a failed
    // one.
    record = Record();
    // Without a place for the handle nothing is loaded, as the caller could not free it later.
    if (!module)
        return false;
    ModuleHandle handle = load(folder, fileName);
    *module = handle;
    if (!handle)
        return false;
    bool all = true;
    for (const ExportSlot<Record> &slot : table) {
        void *entry = library_symbol(handle, slot.name);
        slot.store(record, entry);
        // The lookup and the store come before this test, so a missing export does not cut the
        // loop short. With one of 7 exports absent, the other 6 are still bound and the result is
        // false.
        all = all && entry != nullptr;
    }
    return all;
}

// Reads only the record, so it needs no loaded library. An emptied record yields every name in its
// table, which looks the same as a library that has none of the exports.
template <class Record, size_t N>
std::vector<std::string> missing(const ExportSlot<Record> (&table)[N], const Record &record)
{
    std::vector<std::string> names;
    for (const ExportSlot<Record> &slot : table)
        if (!slot.bound(record))
            names.push_back(slot.name);
    return names;
}

// Handle and entry are set together or not at all, so a non-zero DewarpModule guarantees a
// callable entry.
bool bind_dewarp(const std::string *folder, DewarpBinding &binding)
{
    binding = DewarpBinding();
    ModuleHandle handle = load(folder, DEWARP_FILE);
    if (!handle)
        return false;
    void *entry = library_symbol(handle, "dewarpImageAndStretch");
    if (!entry)
        return false; // no dewarping; the library stays loaded all the same
    binding.DewarpModule = handle;
    binding.dewarpImageAndStretch = reinterpret_cast<dewarpImageAndStretch_t>(entry);
    return true;
}

} // namespace

bool LoadDpFpFns(ModuleHandle *module, DpFpFns &fns)
{
    return bind(nullptr, DP_FPFNS_FILE, DP_FPFNS_EXPORTS, module, fns);
}

bool LoadDpFtrEx(ModuleHandle *module, DpFtrEx &fns)
{
    return bind(nullptr, DP_FTREX_FILE, DP_FTREX_EXPORTS, module, fns);
}

bool LoadDpMatch(ModuleHandle *module, DpMatch &fns)
{
    return bind(nullptr, DP_MATCH_FILE, DP_MATCH_EXPORTS, module, fns);
}

// False does not rule out using the record: TURUManager ignores this result and tests the handle
// and the entries it needs when opening a reader.
bool LoadXQDevCtl(ModuleHandle *module, XQDevCtl &fns)
{
    return bind(nullptr, XQ_DEVCTL_FILE, XQ_DEVCTL_EXPORTS, module, fns);
}

bool LoadDewarp(DewarpBinding &binding)
{
    return bind_dewarp(nullptr, binding);
}

// The folder's address is used only during the call, so a temporary string will do.
bool LoadDpFpFnsInFolder(const std::string &folder, ModuleHandle *module, DpFpFns &fns)
{
    return bind(&folder, DP_FPFNS_FILE, DP_FPFNS_EXPORTS, module, fns);
}

bool LoadDpFtrExInFolder(const std::string &folder, ModuleHandle *module, DpFtrEx &fns)
{
    return bind(&folder, DP_FTREX_FILE, DP_FTREX_EXPORTS, module, fns);
}

bool LoadDpMatchInFolder(const std::string &folder, ModuleHandle *module, DpMatch &fns)
{
    return bind(&folder, DP_MATCH_FILE, DP_MATCH_EXPORTS, module, fns);
}

bool LoadXQDevCtlInFolder(const std::string &folder, ModuleHandle *module, XQDevCtl &fns)
{
    return bind(&folder, XQ_DEVCTL_FILE, XQ_DEVCTL_EXPORTS, module, fns);
}

bool LoadDewarpInFolder(const std::string &folder, DewarpBinding &binding)
{
    return bind_dewarp(&folder, binding);
}

// The record type selects the overload and thereby the table.
std::vector<std::string> MissingExports(const DpFpFns &fns)
{
    return missing(DP_FPFNS_EXPORTS, fns);
}

std::vector<std::string> MissingExports(const DpFtrEx &fns)
{
    return missing(DP_FTREX_EXPORTS, fns);
}

std::vector<std::string> MissingExports(const DpMatch &fns)
{
    return missing(DP_MATCH_EXPORTS, fns);
}

std::vector<std::string> MissingExports(const XQDevCtl &fns)
{
    return missing(XQ_DEVCTL_EXPORTS, fns);
}

} // namespace xq
