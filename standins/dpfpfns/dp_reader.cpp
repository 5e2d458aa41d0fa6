/*
 * Holds the simulated reader's shared state and runs its acquisitions. Settings reach the state
 * through configure(), which sets defaults and then applies the environment, and through apply(),
 * which lays further entries over what is there. An acquisition copies its link and resolution
 * under the mutex, then loops between checking the queues and asking the caller's status callback,
 * and at last renders one image into the link's frame. The mutex is not recursive, and neither
 * configure() nor apply() takes it, so it has to be held around them once the reader is shared.
 */
#include "dp_reader.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace xq::standin
{

namespace
{

// Each byte becomes one UTF-16 unit, with no UTF-8 decoding. Going through unsigned char keeps
// byte 0xE9 at 0x00E9; a signed char would extend it to 0xFFE9.
std::u16string widen(const std::string &text)
{
    std::u16string wide;
    for (unsigned char c : text)
        wide.push_back((char16_t)c);
    return wide;
}

// A missing word reads as a failure, so a setting with too few words drops out of the && chains in
// apply().
bool read_int(const std::vector<std::string> &words, size_t i, long long *value)
{
    return i < words.size() && parse_int(words[i], value);
}

// Counts the callers inside acquire_image.
class AcquirerCount
{
  public:
    explicit AcquirerCount(DpReader &r) : r_(r)
    {
        std::lock_guard<std::mutex> lock(r_.mutex);
        // Raises the high-water mark in the same locked step as the increment, so no overlap
        // between two callers is missed.
        r_.maxAcquirers = std::max(r_.maxAcquirers, ++r_.activeAcquirers);
    }
    ~AcquirerCount()
    {
        std::lock_guard<std::mutex> lock(r_.mutex);
        --r_.activeAcquirers;
    }
    // A copy would run the destructor twice for one increment.
    AcquirerCount(const AcquirerCount &) = delete;
    AcquirerCount &operator=(const AcquirerCount &) = delete;

  private:
    DpReader &r_;
};

// Call it without the mutex: the callback is the caller's code and may call an export that locks
// it.
int32_t call_status(const DpReader::Link &link, int32_t code)
{
    int32_t record[4] = {code, 0, 0, 0};
    return link.record.StatusCallback(record, link.userParam);
}

} // namespace

DpReader::DpReader() : contexts(0x4654)
{
    configure();
}

// The index goes into both halves: index 1 gives 0xD1CE000100001001. The high half is widened
// before the shift, since shifting a 32-bit value by 32 is undefined.
uint64_t DpReader::device_id(int index)
{
    return ((uint64_t)(0xD1CE0000u + (unsigned)index) << 32) | (0x1000u + (unsigned)index);
}

DpDevice DpReader::default_device(int index)
{
    DpDevice d;
    d.vendor = u"Stand-in Vendor";
    d.product = u"Stand-in Fingerprint Reader";
    d.serial = widen("SIM-" + std::to_string(index + 1));
    return d;
}

void DpReader::configure()
{
    calls.clear();
    version[0] = 2;
    version[1] = 5;
    devices.assign(1, default_device(0));
    featuresLen[0] = 600;
    featuresLen[1] = 1000;
    featuresLen[2] = 600;
    contexts.reset();
    links.clear();
    connected.clear();
    queue.clear();
    injectedStatuses.clear();
    featurePurposes.clear();
    lastFeatureOptions = 0;
    haveConnect = haveLink = false;
    lastConnectId = 0;
    lastConnectMode = 0;
    // Acquisitions still running through a reset will decrement activeAcquirers when they end, so
    // that count is kept and the maximum restarts from it, not from 0.
    maxAcquirers = activeAcquirers;
    // Runs after the defaults so that it can override them, and before the folder, so images named
    // by settings are served ahead of the folder's.
    apply(environment_config());
    std::string folder = environment_image_folder();
    if (!folder.empty())
        for (PendingImage &image : folder_images(folder))
            queue.push_back(std::move(image));
    queueChanged.notify_all();
}

// Entries take effect in order, and those that match no branch are ignored. A device must exist
// before its own setting, so "dp.devices" has to precede "dp.device.N" for an added device.
// Waiting acquirers are not woken here; the callers do that.
void DpReader::apply(const std::vector<ConfigEntry> &entries)
{
    contexts.apply(entries, "dp.fail");
    for (const ConfigEntry &e : entries) {
        const std::vector<std::string> &w = e.words;
        long long a, b, c, d, f;
        if (e.key == "dp.version" && read_int(w, 0, &a) && read_int(w, 1, &b)) {
            version[0] = (uint32_t)a;
            version[1] = (uint32_t)b;
        } else if (e.key == "dp.devices" && read_int(w, 0, &a) && a >= 0 && a <= 64) {
            // Growing by hand gives each new device its numbered serial; the resize below then
            // only ever shrinks the list.
            while ((long long)devices.size() < a)
                devices.push_back(default_device((int)devices.size()));
            devices.resize((size_t)a);
        } else if (e.key.rfind("dp.features_len.", 0) == 0 && read_int(w, 0, &a) &&
                   parse_int(e.key.substr(16), &b) && b >= 0 && b <= 2) {
            // Clamped as long long before narrowing, so a huge value ends at MAX_FEATURES_LEN and
            // does not wrap.
            featuresLen[b] = (int)std::clamp(a, 0LL, (long long)MAX_FEATURES_LEN);
        } else if (e.key == "dp.image") {
            PendingImage image;
            if (parse_image_setting(w, &image))
                queue.push_back(std::move(image));
        } else if (e.key.rfind("dp.device.", 0) == 0) {
            std::string rest = e.key.substr(10);
            // For "dp.device.2.texts" the rest is "2.texts"; removing the six-character suffix
            // leaves the index "2".
            bool texts = rest.size() > 6 && rest.compare(rest.size() - 6, 6, ".texts") == 0;
            long long index;
            if (!parse_int(texts ? rest.substr(0, rest.size() - 6) : rest, &index) || index < 0 ||
                index >= (long long)devices.size())
                continue;
            DpDevice &device = devices[(size_t)index];
            if (texts && w.size() == 3) {
                device.vendor = widen(w[0]).substr(0, 64);
                device.product = widen(w[1]).substr(0, 64);
                device.serial = widen(w[2]).substr(0, 64);
            } else if (!texts && read_int(w, 0, &a) && read_int(w, 1, &b) && read_int(w, 2, &c) &&
                       read_int(w, 3, &d) && read_int(w, 4, &f)) {
                // All five numbers were parsed before the first field changes, so a short or
                // malformed entry leaves the device as it was.
                device.width = (int)a;
                device.height = (int)b;
                device.dpi = (int)c;
                device.orientation = (int)d;
                device.rawSize = (int)f;
            }
        }
    }
}

DpReader &dp_reader()
{
    // The library's state lives until it is unloaded; callers end their
    // acquisitions before that.
    static DpReader reader;
    return reader;
}

int32_t acquire_image(uint32_t context, int32_t bufferSize, uint8_t *raw, int32_t *info, int32_t *status)
{
    DpReader &r = dp_reader();
    if (!status)
        return -1;
    *status = SIM_ACQUIRE_NOT_READY;
    if (info)
        *info = 0;
    DpReader::Link link;
    int dpi = 500;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        auto found = r.links.find(context);
        if (found == r.links.end())
            return 0;
        // Works on a copy, so closing the context or replacing its link meanwhile does not disturb
        // this acquisition.
        link = found->second;
        // The stored index may lie past a device list that has since shrunk; then, as for an
        // unconnected context, 500 dpi stands.
        auto device = r.connected.find(context);
        if (device != r.connected.end() && device->second < (int)r.devices.size())
            dpi = r.devices[(size_t)device->second].dpi;
    }
    const int width = link.record.Width, height = link.record.Height;
    if (!link.record.StatusCallback || !link.record.BufferCallback || width <= 0 || height <= 0 ||
        width > 4096 || height > 4096)
        return 0;
    AcquirerCount counted(r);

    PendingImage image;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(r.mutex);
            // Injected statuses go before images, one per acquisition; the queued image waits for
            // the next call.
            if (!r.injectedStatuses.empty()) {
                *status = r.injectedStatuses.front();
                r.injectedStatuses.pop_front();
                return 0;
            }
            if (!r.queue.empty()) {
                image = std::move(r.queue.front());
                r.queue.pop_front();
                break;
            }
        }
        if (call_status(link, 1) == 0) {
            *status = SIM_ACQUIRE_CANCELLED;
            return 0;
        }
        // The predicate is tested before sleeping, so an image queued during the callback is not
        // missed. A timeout goes round the loop and asks the callback again.
        std::unique_lock<std::mutex> lock(r.mutex);
        r.queueChanged.wait_for(lock, std::chrono::milliseconds(POLL_MS),
                                [&] { return !r.queue.empty() || !r.injectedStatuses.empty(); });
    }

    if (call_status(link, 2) == 0) {
        std::lock_guard<std::mutex> lock(r.mutex);
        // Back to the front, so the next acquisition gets this same image.
        r.queue.push_front(std::move(image));
        *status = SIM_ACQUIRE_CANCELLED;
        return 0;
    }
    GreyPicture picture = picture_of(image);
    if (image.at500dpi)
        picture = at_resolution(picture, dpi);
    std::vector<uint8_t> frame((size_t)width * height);
    place_centred(picture, width, height, frame.data());
    if (uint8_t *pixels = static_cast<uint8_t *>(link.record.BufferCallback(nullptr, link.userParam)))
        std::memcpy(pixels, frame.data(), frame.size());
    if (raw && bufferSize > 0) {
        // A 328 x 356 frame has 116768 bytes; with a bufferSize of 100000, the first 100000 are
        // copied and reported.
        size_t n = std::min(frame.size(), (size_t)bufferSize);
        std::memcpy(raw, frame.data(), n);
        if (info)
            *info = (int32_t)n;
    }
    call_status(link, 3);
    *status = 0;
    return 0;
}

} // namespace xq::standin
