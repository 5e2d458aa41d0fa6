/*
 * What crosses the boundary to the reader run-time libraries: the records
 * exchanged with the DigitalPersona libraries (dpFpFns, dpFtrEx, dpMatch),
 * the callbacks handed to them and to the maker's library (xqDevCtl), and
 * the type of every export the bindings look up. The stand-in libraries of
 * the project implement the same exports from this header.
 *
 * Every export and every callback is __stdcall with an undecorated name in
 * the 32-bit Windows build; contexts are 32-bit values, 0 meaning none. The
 * native build uses the platform's default convention. A library reports a
 * fault by raising a structured exception, never a C++ exception.
 */
#ifndef XQ_READER_ABI_H
#define XQ_READER_ABI_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define XQ_STDCALL __stdcall
#else
#define XQ_STDCALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- records ------------------------------------------------------------- */

/* One DigitalPersona device, 176 bytes, filled by FT_getDeviceList; the
 * chosen record is also handed whole to FX_installImgPreProcess. */
typedef struct TDeviceRec {
    uint8_t Reserved0[8];
    uint32_t DeviceIdLow;   /* 8: the 64-bit device identifier, low word first */
    uint32_t DeviceIdHigh;  /* 12 */
    uint8_t Reserved16[132];
    int32_t SensorKind;     /* 148: 500 or 700 (dots per inch) */
    uint8_t Reserved152[8];
    int32_t Width;          /* 160: image width */
    int32_t Height;         /* 164: image height */
    int32_t Orientation;    /* 168: 1 when Width and Height are swapped */
    int32_t RawSize;        /* 172: bytes of one raw image */
} TDeviceRec;

/* The texts of one device, 440 bytes, filled by FT_getDeviceInfo. Each
 * text ends at its first NUL or after 64 UTF-16 units. */
typedef struct TDeviceInfoBlock {
    uint32_t Size;             /* 0: 440, written by the caller */
    uint8_t Reserved4[24];
    uint16_t VendorName[64];   /* 28 */
    uint16_t ProductName[64];  /* 156 */
    uint16_t SerialNumber[64]; /* 284 */
    uint8_t Reserved412[28];
} TDeviceInfoBlock;

/* The status record handed to the UI-link status callback: its first value
 * is the status code (2 finger touching, 3 finger leaving). */
typedef struct TUILinkStatus {
    int32_t Code;
} TUILinkStatus;

/* Callbacks of the UI link (the userParam is the one given to
 * FT_setupUIlink). The status callback answers 0 to end the acquisition
 * that is under way, 1 to go on. */
typedef int32_t(XQ_STDCALL *UILinkStatusProc)(void *statusRecord, void *userParam);
typedef void *(XQ_STDCALL *UILinkBufferProc)(void *unused, void *userParam);
typedef int32_t(XQ_STDCALL *UILinkNullProc)(void *unused, void *userParam);

/* The record handed to FT_setupUIlink, 36 bytes in the 32-bit build. */
typedef struct TUILinkRec {
    UILinkStatusProc StatusCallback; /* 0 */
    UILinkBufferProc BufferCallback; /* 4: returns the buffer of Width x Height pixels */
    UILinkNullProc NullCallback;     /* 8 */
    int32_t Width;                   /* 12 */
    int32_t Height;                  /* 16 */
    int32_t Value20;                 /* 20: 0 */
    int32_t Value24;                 /* 24: 256 */
    int32_t Value28;                 /* 28: 2000 */
    int32_t Value32;                 /* 32: 0 */
} TUILinkRec;

/* Called by the maker's library on its own thread for every image: user is
 * the value given to FT_BeginCapture, pixels Width x Height bytes row after
 * row, kind the resolution. Answers 1. */
typedef int32_t(XQ_STDCALL *XQCaptureProc)(void *user, int32_t width, int32_t height, int32_t kind,
                                          uint8_t *pixels);

/* Feature-set purposes of FT_getFeaturesLen and FX_extractFeatures. */
enum {
    DP_PURPOSE_PRE_REGISTRATION = 0,
    DP_PURPOSE_REGISTRATION = 1,
    DP_PURPOSE_VERIFICATION = 2
};

/* The dewarped raw frame: a 222040-byte frame becomes a picture of
 * 292 x 362 bytes at the start of the work buffer. */
enum {
    DP_RAW_FRAME_SIZE = 222040,
    DP_DEWARPED_WIDTH = 292,
    DP_DEWARPED_HEIGHT = 362
};

/* ---- dpFpFns.dll: devices and image acquisition (25 exports) ------------- */
typedef int32_t(XQ_STDCALL *FT_getVersionInfo_t)(uint32_t version[4]); /* major, minor, ... */
typedef int32_t(XQ_STDCALL *FT_init_t)(void);
typedef int32_t(XQ_STDCALL *FT_terminate_t)(void);
typedef int32_t(XQ_STDCALL *FT_createContext_t)(uint32_t *context);
typedef int32_t(XQ_STDCALL *FT_closeContext_t)(uint32_t context);
typedef int32_t(XQ_STDCALL *FT_getFeaturesLen_t)(int32_t purpose, int32_t options, int32_t *length,
                                                 int32_t *length2);
typedef int32_t(XQ_STDCALL *FT_getNumDevices_t)(int32_t *count);
typedef int32_t(XQ_STDCALL *FT_getDeviceList_t)(int32_t count, TDeviceRec *devices);
typedef int32_t(XQ_STDCALL *FT_getDeviceInfo_t)(uint64_t deviceId, TDeviceInfoBlock *info);
typedef int32_t(XQ_STDCALL *FT_connectDevice_t)(uint32_t context, uint64_t deviceId, int32_t mode);
typedef int32_t(XQ_STDCALL *FT_disconnectDevice_t)(uint32_t context);
typedef int32_t(XQ_STDCALL *FT_setupUIlink_t)(uint32_t context, TUILinkRec *link, void *userParam);
/* Blocks until an image arrives or the status callback answers 0; status 0
 * means the raw buffer is filled and the pixels are in the buffer
 * callback's buffer. */
typedef int32_t(XQ_STDCALL *FT_acquireImage_t)(uint32_t context, int32_t zero, int32_t bufferSize,
                                               uint8_t *rawBuffer, int32_t *info, int32_t *status);
typedef int32_t(XQ_STDCALL *FT_flushFpImages_t)(uint32_t context);
/* Bound and required, never called. */
typedef int32_t(XQ_STDCALL *DP_unused_t)(void);

/* ---- dpFtrEx.dll: feature extraction (9 exports) -------------------------- */
typedef int32_t(XQ_STDCALL *FX_init_t)(void);
typedef int32_t(XQ_STDCALL *FX_terminate_t)(void);
typedef int32_t(XQ_STDCALL *FX_createContext_t)(uint32_t *context);
typedef int32_t(XQ_STDCALL *FX_closeContext_t)(uint32_t context);
typedef int32_t(XQ_STDCALL *FX_installImgPreProcess_t)(uint32_t context, const TDeviceRec *device);
typedef int32_t(XQ_STDCALL *FX_uninstallImgPreProcess_t)(uint32_t context);
/* Good features: created 1 and both qualities 0. May raise. */
typedef int32_t(XQ_STDCALL *FX_extractFeatures_t)(uint32_t context, int32_t imageSize, const uint8_t *image,
                                                  int32_t purpose, int32_t length, uint8_t *features,
                                                  int32_t *imageQuality, int32_t *featuresQuality,
                                                  int32_t *created);

/* ---- dpMatch.dll: registration features and verification (11 exports) ---- */
typedef int32_t(XQ_STDCALL *MC_init_t)(void);
typedef int32_t(XQ_STDCALL *MC_terminate_t)(void);
typedef int32_t(XQ_STDCALL *MC_createContext_t)(uint32_t *context);
typedef int32_t(XQ_STDCALL *MC_closeContext_t)(uint32_t context);
typedef int32_t(XQ_STDCALL *MC_setSecurityLevel_t)(uint32_t context, double level);
/* created 1: the registration features are written into features. */
typedef int32_t(XQ_STDCALL *MC_generateRegFeatures_t)(uint32_t context, int32_t options, int32_t sampleCount,
                                                      int32_t sampleLength, uint8_t **samples,
                                                      int32_t length, uint8_t *features,
                                                      int32_t perSample[4], int32_t *created);
/* decision 1: match; changed 1: the registration features were rewritten in
 * place (learning). value1 has room for 16 bytes, value2 for 4. */
typedef int32_t(XQ_STDCALL *MC_verifyFeaturesEx_t)(uint32_t context, int32_t registrationLength,
                                                   uint8_t *registration, int32_t verificationLength,
                                                   const uint8_t *verification, int32_t learning,
                                                   int32_t *changed, uint8_t value1[16],
                                                   uint32_t *achievedLevel, int32_t *value2,
                                                   int32_t *decision);

/* ---- xqDevCtl.dll: the maker's reader (7 exports) ------------------------- */
/* A handle above 0 means the reader is open. */
typedef int32_t(XQ_STDCALL *FT_OpenReader_t)(int32_t index);
/* The size of buffer is implied by the code: 209: 4 bytes; 201, 202, 204,
 * 208: 16; 206, 207: 80 (the terminating NUL included). */
typedef int32_t(XQ_STDCALL *FT_GetReaderInfo_t)(int32_t handle, int32_t code, char *buffer);
typedef int32_t(XQ_STDCALL *FT_BeginCapture_t)(int32_t handle, void *user, XQCaptureProc callback);
/* Returns without waiting for a callback that is running, and starts none
 * after it returns. */
typedef int32_t(XQ_STDCALL *FT_StopCapture_t)(int32_t handle);
/* Also called with a handle of 0 or below. */
typedef int32_t(XQ_STDCALL *FT_CloseReader_t)(int32_t handle);

/* ---- dewarp.dll ----------------------------------------------------------- */
/* work holds the raw frame on entry and the dewarped picture on return. */
typedef int32_t(XQ_STDCALL *dewarpImageAndStretch_t)(uint8_t *work, uint8_t *image);

#ifdef __cplusplus
} /* extern "C" */

static_assert(sizeof(TDeviceRec) == 176, "TDeviceRec is 176 bytes");
static_assert(offsetof(TDeviceRec, DeviceIdLow) == 8, "DeviceId at 8");
static_assert(offsetof(TDeviceRec, SensorKind) == 148, "SensorKind at 148");
static_assert(offsetof(TDeviceRec, Width) == 160, "Width at 160");
static_assert(offsetof(TDeviceRec, Height) == 164, "Height at 164");
static_assert(offsetof(TDeviceRec, Orientation) == 168, "Orientation at 168");
static_assert(offsetof(TDeviceRec, RawSize) == 172, "RawSize at 172");
static_assert(sizeof(TDeviceInfoBlock) == 440, "TDeviceInfoBlock is 440 bytes");
static_assert(offsetof(TDeviceInfoBlock, VendorName) == 28, "VendorName at 28");
static_assert(offsetof(TDeviceInfoBlock, ProductName) == 156, "ProductName at 156");
static_assert(offsetof(TDeviceInfoBlock, SerialNumber) == 284, "SerialNumber at 284");
#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(TUILinkRec) == 36, "TUILinkRec is 36 bytes");
static_assert(offsetof(TUILinkRec, Width) == 12, "Width at 12");
static_assert(offsetof(TUILinkRec, Value32) == 32, "last value at 32");
#endif
#endif /* __cplusplus */

#endif /* XQ_READER_ABI_H */
