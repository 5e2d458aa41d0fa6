// The simulated reader of the first family (dpFpFns.dll): its devices,
// contexts, UI links and image queue, shared by the exports under one lock.
//
// An acquisition (acquire_image) runs on the caller's thread and calls the
// caller's UI-link callbacks there, never holding the lock:
//   - while no image is queued it calls the status callback with code 1
//     every POLL_MS; an answer of 0 ends it with SIM_ACQUIRE_CANCELLED;
//   - for an image: status code 2 (finger touching; an answer of 0 puts
//     the image back and ends with SIM_ACQUIRE_CANCELLED), the pixels into the
//     buffer callback's buffer (the link's Width x Height, the image
//     centred, white around it), the same bytes into the raw buffer (at
//     most its size; *info is the count), status code 3 (finger leaving;
//     its answer is not consulted), status 0;
//   - an injected status ends the next acquisition at once with it.
// Generated and file images are 500-dpi pictures, scaled to the connected
// device's resolution; queued pixels are served as they are.
#ifndef XQ_STANDIN_DP_READER_H
#define XQ_STANDIN_DP_READER_H

#include "call_counter.h"
#include "context_table.h"
#include "config_file.h"
#include "image_source.h"
#include "reader_abi.h"
#include "standin_export.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace xq::standin
{

enum {
    POLL_MS = 20,
    MAX_FEATURES_LEN = 1264 // what the engine's vendor buffers hold
};

struct DpDevice {
    int width = 328, height = 356, dpi = 500, orientation = 0, rawSize = 328 * 356;
    std::u16string vendor, product, serial;
};

struct DpReader {
    DpReader();

    std::mutex mutex;
    CallCounter calls;
    ContextTable contexts; // has its own lock

    // Everything below is guarded by mutex.
    uint32_t version[2];
    std::vector<DpDevice> devices;
    int featuresLen[3];
    struct Link {
        TUILinkRec record;
        void *userParam;
    };
    std::map<uint32_t, Link> links;
    std::map<uint32_t, int> connected; // context -> device index
    std::deque<PendingImage> queue;
    std::deque<int> injectedStatuses;
    std::vector<int> featurePurposes;
    int lastFeatureOptions = 0;
    bool haveConnect = false;
    uint64_t lastConnectId = 0;
    int lastConnectMode = 0;
    bool haveLink = false;
    Link lastLink{};
    int activeAcquirers = 0, maxAcquirers = 0;
    std::condition_variable queueChanged;

    // Defaults, then the environment's configuration and images.
    void configure();
    void apply(const std::vector<ConfigEntry> &entries);

    static uint64_t device_id(int index);
    static DpDevice default_device(int index);
};

DpReader &dp_reader();

// One acquisition (see above). Returns 0, or -1 for bad arguments.
int32_t acquire_image(uint32_t context, int32_t bufferSize, uint8_t *raw, int32_t *info, int32_t *status);

} // namespace xq::standin

#endif
