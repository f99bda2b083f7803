#include "host/pngwrite.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <zlib.h>

#include "host/error.h"

namespace qvhost {

namespace {

// Raw bytes per strip: large enough that a fresh dictionary at each strip
// costs little, small enough to share a picture among many threads.
constexpr std::size_t kStripBytes = 256 * 1024;
// zlib's default: within a few per cent of its best on these pictures, at a
// fraction of the time; lower levels make some small pictures larger than
// the files of stb_image_write, which qvhost wrote before.
constexpr int kLevel = 6;
constexpr std::size_t kChunkHeader = 8; // length and type

void putBe32(std::uint8_t *p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

std::uint32_t crcOf(std::uint32_t crc, const std::uint8_t *bytes, std::size_t size) {
    return static_cast<std::uint32_t>(crc32_z(crc, bytes, size));
}

// The Paeth predictor of the format, the neighbour nearest a + b - c,
// without branches so that the compiler vectorises the row loop: p - a is
// b - c, p - b is a - c, p - c is a + b - 2c.
inline int paeth(int a, int b, int c) {
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    const int bOrC = pb <= pc ? b : c;
    return pa <= pb && pa <= pc ? a : bOrC;
}

// Writes row - prediction into out[0 .. n) and returns the sum of the
// magnitudes of the bytes written, read as signed. predict(i) has the left
// neighbour only from i = 3 on; the first pixel's bytes go through
// predictFirst.
template <class First, class Rest>
std::uint32_t filtered(const std::uint8_t *row, std::size_t n, std::uint8_t *out, First predictFirst, Rest predict) {
    std::uint32_t sum = 0; // at most 128 a byte: fits for any row qvhost makes
    const std::size_t head = std::min<std::size_t>(3, n);
    for (std::size_t i = 0; i < head; ++i) {
        out[i] = static_cast<std::uint8_t>(row[i] - predictFirst(i));
        sum += static_cast<std::uint32_t>(std::abs(static_cast<std::int8_t>(out[i])));
    }
    for (std::size_t i = 3; i < n; ++i) {
        out[i] = static_cast<std::uint8_t>(row[i] - predict(i));
        sum += static_cast<std::uint32_t>(std::abs(static_cast<std::int8_t>(out[i])));
    }
    return sum;
}

// Filters one row of `n` bytes (3 a pixel) against the row above (all zero
// for the top row) into out[0] (the filter type) and out[1 .. n], with the
// filter whose bytes, read as signed, have the smallest sum of magnitudes;
// the first of equals wins. `trial` holds n bytes.
void filterRow(const std::uint8_t *row, const std::uint8_t *above, std::size_t n, std::uint8_t *out,
               std::uint8_t *trial) {
    std::uint8_t *best = out + 1;
    std::uint32_t bestCost = filtered(row, n, best, [](std::size_t) { return 0; }, [](std::size_t) { return 0; });
    int bestType = 0;
    const auto consider = [&](int type, std::uint32_t cost) {
        if (cost < bestCost) {
            bestCost = cost;
            bestType = type;
            std::memcpy(best, trial, n);
        }
    };
    const auto none = [](std::size_t) { return 0; };
    const auto up = [above](std::size_t i) { return int{above[i]}; };
    consider(1, filtered(row, n, trial, none, [row](std::size_t i) { return int{row[i - 3]}; }));
    consider(2, filtered(row, n, trial, up, up));
    consider(3, filtered(row, n, trial, [above](std::size_t i) { return above[i] >> 1; },
                         [row, above](std::size_t i) { return (row[i - 3] + above[i]) >> 1; }));
    // With no left neighbour the Paeth prediction is the byte above.
    consider(4, filtered(row, n, trial, up,
                         [row, above](std::size_t i) { return paeth(row[i - 3], above[i], above[i - 3]); }));
    out[0] = static_cast<std::uint8_t>(bestType);
}

// One strip's IDAT chunk but its CRC: length, type and data (strip 0's data
// starts with the zlib header; the last strip's still lacks the stream's
// Adler-32, which the writer appends), and the CRC of type and data so far.
struct Strip {
    std::vector<std::uint8_t> chunk;
    std::uint32_t crc = 0;
    std::uint32_t adler = 0;   // of the strip's filtered bytes
    std::size_t rawBytes = 0;  // their count
    bool done = false;
};

class Deflater {
public:
    Deflater() {
        ok_ = deflateInit2(&stream_, kLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~Deflater() {
        if (ok_) deflateEnd(&stream_);
    }
    Deflater(const Deflater &) = delete;
    Deflater &operator=(const Deflater &) = delete;

    // Appends the raw deflate data of `input` to `out`, ending with a full
    // flush, or with the final block when `last`. The data goes through a
    // scratch area of the deflater's own, so that `out` grows by what it
    // takes only. False on a zlib error.
    bool compress(const std::uint8_t *input, std::size_t size, bool last, std::vector<std::uint8_t> &out) {
        if (!ok_ || deflateReset(&stream_) != Z_OK) return false;
        stream_.next_in = const_cast<Bytef *>(input); // zlib's interface is not const-correct; it reads only
        stream_.avail_in = static_cast<uInt>(size);
        const std::size_t room = deflateBound(&stream_, static_cast<uLong>(size)) + 16;
        if (scratch_.size() < room) scratch_.resize(room);
        for (;;) {
            stream_.next_out = scratch_.data();
            stream_.avail_out = static_cast<uInt>(scratch_.size());
            const int rc = deflate(&stream_, last ? Z_FINISH : Z_FULL_FLUSH);
            if (rc == Z_STREAM_ERROR) return false;
            out.insert(out.end(), scratch_.data(), scratch_.data() + (scratch_.size() - stream_.avail_out));
            // Done when the input is taken and the flush had room to finish.
            if (last ? rc == Z_STREAM_END : (stream_.avail_in == 0 && stream_.avail_out != 0)) break;
        }
        return true;
    }

private:
    z_stream stream_{};
    bool ok_ = false;
    std::vector<std::uint8_t> scratch_;
};

} // namespace

bool writePng(const PngSink &sink, const std::uint8_t *rgb, int width, int height, int threads) {
    if (width < 1 || height < 1 || width > 0x7FFFFFFF / 3) throw Failure("no PNG of that size");
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
    const std::size_t rowsPerStrip = std::max<std::size_t>(1, kStripBytes / (rowBytes + 1));
    const std::size_t stripCount = (static_cast<std::size_t>(height) + rowsPerStrip - 1) / rowsPerStrip;

    std::vector<Strip> strips(stripCount);
    std::mutex lock;
    std::condition_variable stripDone;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    bool failed = false; // under `lock`, as is the reason
    std::string reason;

    const auto work = [&] {
        try {
            Deflater deflater;
            std::vector<std::uint8_t> filteredRows, trial(rowBytes), zeros(rowBytes, 0);
            for (std::size_t s; !stop.load() && (s = next.fetch_add(1)) < stripCount;) {
                const std::size_t first = s * rowsPerStrip;
                const std::size_t rows = std::min(rowsPerStrip, static_cast<std::size_t>(height) - first);
                filteredRows.resize(rows * (rowBytes + 1));
                for (std::size_t r = 0; r < rows; ++r) {
                    const std::size_t y = first + r;
                    const std::uint8_t *row = rgb + y * rowBytes;
                    filterRow(row, y == 0 ? zeros.data() : row - rowBytes, rowBytes,
                              filteredRows.data() + r * (rowBytes + 1), trial.data());
                }
                Strip strip;
                strip.rawBytes = filteredRows.size();
                strip.adler = static_cast<std::uint32_t>(adler32_z(adler32_z(0, nullptr, 0), filteredRows.data(), filteredRows.size()));
                strip.chunk.assign(kChunkHeader, 0);
                std::memcpy(strip.chunk.data() + 4, "IDAT", 4);
                if (s == 0) {
                    strip.chunk.push_back(0x78); // deflate, 32 KiB window
                    strip.chunk.push_back(0x9C); // default level; the check bits make 0x789C a multiple of 31
                }
                if (!deflater.compress(filteredRows.data(), filteredRows.size(), s + 1 == stripCount, strip.chunk)) {
                    throw Failure("zlib refused the data");
                }
                const std::size_t dataBytes = strip.chunk.size() - kChunkHeader + (s + 1 == stripCount ? 4 : 0);
                if (dataBytes > 0x7FFFFFFF) throw Failure("a PNG strip is beyond the format's chunk size");
                putBe32(strip.chunk.data(), static_cast<std::uint32_t>(dataBytes));
                strip.crc = crcOf(crcOf(0, nullptr, 0), strip.chunk.data() + 4, strip.chunk.size() - 4);
                strip.done = true;
                std::lock_guard<std::mutex> guard(lock);
                strips[s] = std::move(strip);
                stripDone.notify_all();
            }
        } catch (const std::exception &e) {
            // A zlib failure or no memory: the writer stops and reports it.
            stop.store(true);
            std::lock_guard<std::mutex> guard(lock);
            if (!failed) reason = dynamic_cast<const std::bad_alloc *>(&e) != nullptr ? "out of memory" : e.what();
            failed = true;
            stripDone.notify_all();
        }
    };

    std::vector<std::thread> pool;
    bool sinkOk = true;
    {
        struct Joiner {
            std::vector<std::thread> &threads;
            std::atomic<bool> &stop;
            ~Joiner() {
                stop.store(true);
                for (std::thread &t : threads) t.join();
            }
        } joiner{pool, stop};
        const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(std::max(threads, 1)), stripCount);
        for (std::size_t t = 0; t < count; ++t) pool.emplace_back(work);

        std::uint8_t header[8 + 8 + 13 + 4] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        putBe32(header + 8, 13);
        std::memcpy(header + 12, "IHDR", 4);
        putBe32(header + 16, static_cast<std::uint32_t>(width));
        putBe32(header + 20, static_cast<std::uint32_t>(height));
        header[24] = 8; // bits per channel
        header[25] = 2; // truecolour
        header[26] = header[27] = header[28] = 0; // deflate, adaptive filtering, no interlace
        putBe32(header + 29, crcOf(crcOf(0, nullptr, 0), header + 12, 17));
        sinkOk = sink(header, sizeof header);

        std::uint32_t adler = static_cast<std::uint32_t>(adler32_z(0, nullptr, 0));
        for (std::size_t s = 0; s < stripCount && sinkOk; ++s) {
            Strip strip;
            {
                std::unique_lock<std::mutex> guard(lock);
                stripDone.wait(guard, [&] { return strips[s].done || failed; });
                if (failed) break;
                strip = std::move(strips[s]);
            }
            adler = static_cast<std::uint32_t>(adler32_combine(adler, strip.adler, static_cast<z_off_t>(strip.rawBytes)));
            std::uint8_t tail[8];
            std::size_t tailBytes = 4;
            std::uint32_t crc = strip.crc;
            if (s + 1 == stripCount) {
                putBe32(tail, adler); // the zlib stream's check value ends the last chunk's data
                crc = crcOf(crc, tail, 4);
                putBe32(tail + 4, crc);
                tailBytes = 8;
            } else {
                putBe32(tail, crc);
            }
            sinkOk = sink(strip.chunk.data(), strip.chunk.size()) && sink(tail, tailBytes);
        }
        if (!sinkOk) stop.store(true);
    }
    if (failed) throw Failure("the PNG encoder failed: " + reason);
    if (!sinkOk) return false;
    std::uint8_t end[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D'};
    putBe32(end + 8, crcOf(crcOf(0, nullptr, 0), end + 4, 4));
    return sink(end, sizeof end);
}

} // namespace qvhost
