// xqDevCtl.dll: the simulated maker's reader, its seven exports and its
// SIM_ controls.
//
// FT_BeginCapture starts a thread of the library's own (one at a time)
// that calls the callback once per queued image, with the image's size
// and kind (500 x 550, kind 500 unless configured). FT_StopCapture and
// FT_CloseReader return at once: a callback already running is not waited
// for (it may itself be waiting on the thread that stops the capture),
// and none starts after they return. The thread ends when capture stops;
// the library pins itself while such a thread may run.
//
// FT_GetReaderInfo writes at most the size its code implies, the NUL
// included: 209: 4 bytes; 201, 202, 204, 208: 16; 206, 207: 80. Another
// code writes nothing.
#include "call_counter.h"
#include "config_file.h"
#include "image_source.h"
#include "pin_module.h"
#include "standin_export.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>

using namespace xq::standin;

namespace
{

int info_size(int code)
{
    switch (code) {
    case 209:
        return 4;
    case 201:
    case 202:
    case 204:
    case 208:
        return 16;
    case 206:
    case 207:
        return 80;
    default:
        return 0;
    }
}

struct MakerReader {
    std::mutex mutex;
    std::condition_variable changed;
    CallCounter calls;

    // Guarded by mutex.
    int openAnswer = 1;
    std::map<int, std::string> info;
    int captureWidth = 500, captureHeight = 550, captureKind = 500;
    int openHandle = 0;
    bool capturing = false;
    void *user = nullptr;
    XQCaptureProc callback = nullptr;
    bool workerAlive = false;
    int busy = 0;    // images taken from the queue and not yet delivered
    int running = 0; // callbacks under way
    int delivered = 0;
    std::deque<PendingImage> queue;

    MakerReader() { configure(); }

    void configure()
    {
        calls.clear();
        openAnswer = 1;
        info = {{209, "1"},
                {201, "500"},
                {202, "550"},
                {204, "500"},
                {208, "1"},
                {207, "XQ-SIM-0001"},
                {206, "Stand-in Maker Reader"}};
        captureWidth = 500;
        captureHeight = 550;
        captureKind = 500;
        openHandle = 0;
        capturing = false;
        user = nullptr;
        callback = nullptr;
        delivered = 0;
        queue.clear();
        apply(environment_config());
        std::string folder = environment_image_folder();
        if (!folder.empty())
            for (PendingImage &image : folder_images(folder))
                queue.push_back(std::move(image));
        changed.notify_all();
    }

    void apply(const std::vector<ConfigEntry> &entries)
    {
        for (const ConfigEntry &e : entries) {
            long long a, b, c;
            if (e.key == "xq.open" && !e.words.empty() && parse_int(e.words[0], &a)) {
                openAnswer = (int)a;
            } else if (e.key.rfind("xq.info.", 0) == 0 && parse_int(e.key.substr(8), &a)) {
                info[(int)a] = e.words.empty() ? std::string() : e.words[0];
            } else if (e.key == "xq.capture" && e.words.size() == 3 && parse_int(e.words[0], &a) &&
                       parse_int(e.words[1], &b) && parse_int(e.words[2], &c) && a > 0 && b > 0 &&
                       a <= 4096 && b <= 4096) {
                captureWidth = (int)a;
                captureHeight = (int)b;
                captureKind = (int)c;
            } else if (e.key == "xq.image") {
                PendingImage image;
                if (parse_image_setting(e.words, &image))
                    queue.push_back(std::move(image));
            }
        }
    }
};

MakerReader &maker()
{
    // Never destroyed: the capture thread may outlive everything else, and
    // the library is never unloaded once it has run one (pin_module.h).
    static MakerReader *m = new MakerReader();
    return *m;
}

struct Frame {
    int width, height, kind;
    std::vector<uint8_t> pixels;
};

Frame frame_of(const PendingImage &image, int width, int height, int kind)
{
    Frame frame;
    GreyPicture picture = picture_of(image);
    if (image.at500dpi) {
        // Scaled to the capture's resolution and centred into its format.
        frame.width = width;
        frame.height = height;
        frame.kind = kind;
        picture = at_resolution(picture, kind);
        frame.pixels.resize((size_t)width * height);
        place_centred(picture, width, height, frame.pixels.data());
    } else {
        frame.width = picture.width;
        frame.height = picture.height;
        frame.kind = image.kind ? image.kind : kind;
        frame.pixels = std::move(picture.pixels);
    }
    return frame;
}

void capture_loop()
{
    MakerReader &m = maker();
    std::unique_lock<std::mutex> lock(m.mutex);
    for (;;) {
        m.changed.wait(lock, [&] { return !m.capturing || !m.queue.empty(); });
        if (!m.capturing)
            break;
        PendingImage image = std::move(m.queue.front());
        m.queue.pop_front();
        ++m.busy;
        int width = m.captureWidth, height = m.captureHeight, kind = m.captureKind;
        lock.unlock();
        Frame frame = frame_of(image, width, height, kind);
        lock.lock();
        if (!m.capturing) {
            // Stopped while the image was being made: it was not served.
            m.queue.push_front(std::move(image));
            --m.busy;
            m.changed.notify_all();
            continue;
        }
        XQCaptureProc callback = m.callback;
        void *user = m.user;
        ++m.running;
        lock.unlock();
        callback(user, frame.width, frame.height, frame.kind, frame.pixels.data());
        lock.lock();
        --m.running;
        --m.busy;
        ++m.delivered;
        m.changed.notify_all();
    }
    m.workerAlive = false;
    m.changed.notify_all();
}

} // namespace

SIM_EXPORT int32_t XQ_STDCALL FT_OpenReader(int32_t index)
{
    (void)index;
    MakerReader &m = maker();
    m.calls.count("FT_OpenReader");
    std::lock_guard<std::mutex> lock(m.mutex);
    if (m.openAnswer > 0)
        m.openHandle = m.openAnswer;
    return m.openAnswer;
}

SIM_EXPORT int32_t XQ_STDCALL FT_GetReaderInfo(int32_t handle, int32_t code, char *buffer)
{
    MakerReader &m = maker();
    m.calls.count("FT_GetReaderInfo");
    int size = info_size(code);
    if (!buffer || size == 0)
        return -1;
    std::lock_guard<std::mutex> lock(m.mutex);
    if (handle <= 0 || handle != m.openHandle) {
        buffer[0] = '\0';
        return -1;
    }
    auto found = m.info.find(code);
    std::string text = found == m.info.end() ? std::string() : found->second;
    size_t n = std::min(text.size(), (size_t)size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return 0;
}

SIM_EXPORT int32_t XQ_STDCALL FT_BeginCapture(int32_t handle, void *user, XQCaptureProc callback)
{
    MakerReader &m = maker();
    m.calls.count("FT_BeginCapture");
    std::lock_guard<std::mutex> lock(m.mutex);
    if (handle <= 0 || handle != m.openHandle || !callback)
        return -1;
    m.capturing = true;
    m.user = user;
    m.callback = callback;
    if (!m.workerAlive) {
        pin_this_module();
        std::thread(capture_loop).detach();
        m.workerAlive = true;
    }
    m.changed.notify_all();
    return 0;
}

SIM_EXPORT int32_t XQ_STDCALL FT_StopCapture(int32_t handle)
{
    MakerReader &m = maker();
    m.calls.count("FT_StopCapture");
    std::lock_guard<std::mutex> lock(m.mutex);
    if (handle <= 0 || handle != m.openHandle)
        return -1;
    m.capturing = false;
    m.changed.notify_all();
    return 0;
}

SIM_EXPORT int32_t XQ_STDCALL FT_CloseReader(int32_t handle)
{
    MakerReader &m = maker();
    m.calls.count("FT_CloseReader");
    std::lock_guard<std::mutex> lock(m.mutex);
    if (handle <= 0 || handle != m.openHandle)
        return -1;
    m.capturing = false;
    m.openHandle = 0;
    m.changed.notify_all();
    return 0;
}

// Bound and required, never called by the engine.
SIM_EXPORT int32_t XQ_STDCALL FT_CtrlReader(void)
{
    maker().calls.count("FT_CtrlReader");
    return -1;
}

SIM_EXPORT int32_t XQ_STDCALL FT_ReadMemory(void)
{
    maker().calls.count("FT_ReadMemory");
    return -1;
}

// ---- controls for tests ----------------------------------------------------

SIM_EXPORT void XQ_STDCALL SIM_Reset(void)
{
    MakerReader &m = maker();
    std::lock_guard<std::mutex> lock(m.mutex);
    m.configure();
}

SIM_EXPORT int32_t XQ_STDCALL SIM_LoadConfig(const char *path)
{
    std::vector<ConfigEntry> entries;
    if (!path || !read_config_file(path, &entries))
        return 0;
    MakerReader &m = maker();
    std::lock_guard<std::mutex> lock(m.mutex);
    m.apply(entries);
    m.changed.notify_all();
    return 1;
}

SIM_EXPORT int32_t XQ_STDCALL SIM_CallCount(const char *exportName)
{
    return maker().calls.get(exportName);
}

SIM_EXPORT void XQ_STDCALL SIM_XQ_SetOpenResult(int32_t handle)
{
    std::lock_guard<std::mutex> lock(maker().mutex);
    maker().openAnswer = handle;
}

// A nil text takes the code's answer away (the reader then answers "").
SIM_EXPORT void XQ_STDCALL SIM_XQ_SetInfo(int32_t code, const char *text)
{
    MakerReader &m = maker();
    std::lock_guard<std::mutex> lock(m.mutex);
    if (text)
        m.info[code] = text;
    else
        m.info.erase(code);
}

SIM_EXPORT void XQ_STDCALL SIM_XQ_SetCaptureFormat(int32_t width, int32_t height, int32_t kind)
{
    MakerReader &m = maker();
    std::lock_guard<std::mutex> lock(m.mutex);
    if (width <= 0 || height <= 0 || width > 4096 || height > 4096)
        return;
    m.captureWidth = width;
    m.captureHeight = height;
    m.captureKind = kind;
}

// kind 0: the capture format's kind.
SIM_EXPORT void XQ_STDCALL SIM_XQ_QueueImage(const uint8_t *pixels, int32_t width, int32_t height,
                                             int32_t kind)
{
    if (!pixels || width <= 0 || height <= 0 || width > 4096 || height > 4096)
        return;
    PendingImage image = pixels_image(pixels, width, height, kind);
    MakerReader &m = maker();
    std::lock_guard<std::mutex> lock(m.mutex);
    m.queue.push_back(std::move(image));
    m.changed.notify_all();
}

SIM_EXPORT void XQ_STDCALL SIM_XQ_QueueGenerated(uint64_t seed, int32_t finger, int32_t impression)
{
    PendingImage image = generated_image(seed, finger, impression);
    MakerReader &m = maker();
    std::lock_guard<std::mutex> lock(m.mutex);
    m.queue.push_back(std::move(image));
    m.changed.notify_all();
}

SIM_EXPORT int32_t XQ_STDCALL SIM_XQ_QueuedImages(void)
{
    std::lock_guard<std::mutex> lock(maker().mutex);
    return (int32_t)maker().queue.size();
}

SIM_EXPORT int32_t XQ_STDCALL SIM_XQ_Delivered(void)
{
    std::lock_guard<std::mutex> lock(maker().mutex);
    return maker().delivered;
}

SIM_EXPORT int32_t XQ_STDCALL SIM_XQ_CallbacksRunning(void)
{
    std::lock_guard<std::mutex> lock(maker().mutex);
    return maker().running;
}

SIM_EXPORT int32_t XQ_STDCALL SIM_XQ_Capturing(void)
{
    std::lock_guard<std::mutex> lock(maker().mutex);
    return maker().capturing ? 1 : 0;
}

// Waits until no image is being delivered and, while capturing, none is
// queued. 1 when that came within timeoutMs.
SIM_EXPORT int32_t XQ_STDCALL SIM_XQ_WaitIdle(int32_t timeoutMs)
{
    MakerReader &m = maker();
    std::unique_lock<std::mutex> lock(m.mutex);
    bool idle = m.changed.wait_for(lock, std::chrono::milliseconds(std::max(0, timeoutMs)),
                                   [&] { return m.busy == 0 && (!m.capturing || m.queue.empty()); });
    return idle ? 1 : 0;
}
