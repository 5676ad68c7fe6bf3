// The streaming decoding of a contiguous deflated dataset: ISA-L's inflate,
// which keeps its own history between calls and so decodes the stream a
// window at a time. Measured on a 256 MiB int16 stream (deflate 6): ISA-L
// 0.05 s in windows of 256 KiB, zlib's inflate 0.12 s, HDF4's read of the
// same blocks 0.30 s; whole, libdeflate's 0.04 s still beats ISA-L's 0.05 s,
// so whole reads keep libdeflate (deflate_read.cpp).
#include "stream_read.h"

#include "deflate_read.h"

#ifndef HDFU_HAVE_ISAL

namespace hdfu {

struct inflated_stream::state {};
std::unique_ptr<inflated_stream> inflated_stream::open(int32, int32, const int32 *, int64_t) { return nullptr; }
void inflated_stream::keep(std::unique_ptr<inflated_stream>) {}
inflated_stream::inflated_stream(std::unique_ptr<state> s) : s_(std::move(s)) {}
inflated_stream::~inflated_stream() = default;
intn inflated_stream::read(const int32 *, const int32 *, void *) { return deflate_not_taken; }

} // namespace hdfu

#else

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>

#include "access.h"
#include "byte_order.h"
#include "direct_read.h"
#include "inquiry.h"

namespace hdfu {

namespace {

// Decoded bytes are held a window at a time, and stored ones read as many
// at a time; the decoding runs at most a ring of windows ahead.
constexpr std::size_t window_bytes = 256u << 10;
constexpr std::size_t input_bytes = 256u << 10;
constexpr std::size_t ring_windows = 4;
// Decodings kept between plans (each about 1.5 MiB): a few accesses read
// side by side.
constexpr std::size_t kept_streams = 4;

// What names one access's stream: a kept decoding serves a later plan only
// while all of it is unchanged (the same access id may be another dataset
// once the first access ended, the file another one renamed over it).
struct identity {
    int32 sds_id = FAIL;
    dev_t dev = 0;
    ino_t ino = 0;
    int64_t file_size = 0;
    int64_t mtime_ns = 0;
    int32 offset = 0, length = 0;
    int32 rank = 0;
    int32 dims[H4_MAX_VAR_DIMS] = {};
    int32 number_type = 0;

    bool operator==(const identity &o) const
    {
        return sds_id == o.sds_id && dev == o.dev && ino == o.ino && file_size == o.file_size &&
               mtime_ns == o.mtime_ns && offset == o.offset && length == o.length && rank == o.rank &&
               number_type == o.number_type && std::equal(dims, dims + rank, o.dims);
    }
};

// One window of decoded bytes: the stream's bytes [lo, lo + got).
struct window {
    std::unique_ptr<unsigned char[]> bytes{new (std::nothrow) unsigned char[window_bytes]};
    int64_t lo = 0;
    std::size_t got = 0;
};

} // namespace

// The decoding runs ahead of the reads on a thread of its own, a ring of
// windows ahead at most, so that it overlaps the caller's work on the
// values (statistics, physical values); on one CPU the reads decode each
// window as they need it. The decoder belongs to the producer while it
// runs, the windows in the ring to the reads; the ring's bounds are
// guarded by `lock`.
struct inflated_stream::state {
    identity id;
    int fd = -1; // while a plan uses it
    int64_t value_size = 0;
    bool swap = false;

    // The decoder.
    inflate_state z;
    int64_t read_in = 0;  // stored bytes handed to it
    int64_t produced = 0; // decoded bytes put in the ring
    bool finished = false;
    std::unique_ptr<unsigned char[]> in{new (std::nothrow) unsigned char[input_bytes]};

    // The ring: windows [head, head + count) are the reads', in order.
    window ring[ring_windows];
    std::size_t head = 0, count = 0;
    bool ended = false, failed = false; // no window after the ring's
    bool stop = false;
    std::mutex lock;
    std::condition_variable changed;
    pthread_t producer{};
    bool running = false;
    int64_t front_lo = 0; // where the ring's first window starts

    ~state()
    {
        stop_producer();
        close_file();
    }
    bool usable() const
    {
        if (in == nullptr)
            return false;
        for (const window &w : ring)
            if (w.bytes == nullptr)
                return false;
        return true;
    }
    void close_file()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

    void restart()
    {
        stop_producer();
        isal_inflate_init(&z);
        z.crc_flag = ISAL_ZLIB;
        read_in = produced = front_lo = 0;
        finished = ended = failed = false;
        head = count = 0;
    }

    // Up to n decoded bytes from the stream's position on into `to`, fewer
    // only where the stream ends; *got of them made. False for a damaged
    // stream, one whose input ends before the stream does, or a read the
    // system refuses.
    bool decode(unsigned char *to, std::size_t n, std::size_t *got)
    {
        *got = 0;
        while (*got < n && !finished) {
            if (z.avail_in == 0 && read_in < id.length) {
                const auto more = static_cast<std::size_t>(std::min<int64_t>(input_bytes, id.length - read_in));
                if (!read_at(fd, id.offset + read_in, more, in.get()))
                    return false;
                read_in += static_cast<int64_t>(more);
                z.next_in = in.get();
                z.avail_in = static_cast<uint32_t>(more);
            }
            z.next_out = to + *got;
            z.avail_out = static_cast<uint32_t>(n - *got);
            const uint32_t before = z.avail_out, fed = z.avail_in;
            if (isal_inflate(&z) != ISAL_DECOMP_OK)
                return false;
            *got += before - z.avail_out;
            finished = z.block_state == ISAL_BLOCK_FINISH;
            // All input taken and nothing more made: the stream ends early.
            if (!finished && z.avail_out == before && z.avail_in == fed && read_in == id.length)
                return false;
        }
        return true;
    }

    // Decodes the next window into the ring's slot after its last window
    // (free: the caller made sure) and adds it, or marks the ring ended or
    // failed. Whether the ring may grow on.
    bool produce(std::size_t slot)
    {
        window &w = ring[slot];
        w.lo = produced;
        const bool ok = decode(w.bytes.get(), window_bytes, &w.got);
        // Windows are a whole number of values from the stream's start.
        if (ok && w.got > 0 && swap)
            swap_values(w.bytes.get(), w.got / static_cast<std::size_t>(value_size),
                        static_cast<std::size_t>(value_size));
        produced += static_cast<int64_t>(w.got);
        std::lock_guard<std::mutex> hold(lock);
        if (ok && w.got > 0)
            ++count;
        else if (ok)
            ended = true;
        else
            failed = true;
        changed.notify_all();
        return ok && w.got > 0;
    }

    void produce_ahead()
    {
        for (;;) {
            std::size_t slot = 0;
            {
                std::unique_lock<std::mutex> hold(lock);
                changed.wait(hold, [&] { return stop || count < ring_windows; });
                if (stop)
                    return;
                slot = (head + count) % ring_windows;
            }
            if (!produce(slot))
                return;
        }
    }
    static void *run(void *self)
    {
        static_cast<state *>(self)->produce_ahead();
        return nullptr;
    }

    void stop_producer()
    {
        if (!running)
            return;
        {
            std::lock_guard<std::mutex> hold(lock);
            stop = true;
            changed.notify_all();
        }
        pthread_join(producer, nullptr);
        running = false;
        stop = false;
    }

    // The ring's first window, waited for; null once the stream has no
    // more (ended, or damaged from there on).
    const window *front()
    {
        std::unique_lock<std::mutex> hold(lock);
        if (count == 0 && !ended && !failed && !running) {
            // A thread the system refuses, or one CPU: decoded here.
            running = usable_cpus() > 1 && pthread_create(&producer, nullptr, &state::run, this) == 0;
            if (!running) {
                const std::size_t slot = (head + count) % ring_windows;
                hold.unlock();
                produce(slot);
                hold.lock();
            }
        }
        changed.wait(hold, [&] { return count > 0 || ended || failed; });
        return count > 0 ? &ring[head] : nullptr;
    }
    void pop()
    {
        std::lock_guard<std::mutex> hold(lock);
        front_lo += static_cast<int64_t>(ring[head].got);
        head = (head + 1) % ring_windows;
        --count;
        changed.notify_all();
    }

    // The ring's first window that holds byte `at` (decoding on from the
    // position, or from the stream's start for a byte before it); null for
    // a byte the stream does not reach.
    const window *holding(int64_t at)
    {
        if (at < front_lo)
            restart();
        for (;;) {
            const window *w = front();
            if (w == nullptr || at < w->lo + static_cast<int64_t>(w->got))
                return w;
            pop();
        }
    }

    // The decoded bytes [at, at + n) into `to`.
    bool copy(int64_t at, std::size_t n, unsigned char *to)
    {
        while (n > 0) {
            const window *w = holding(at);
            if (w == nullptr)
                return false;
            const auto part = static_cast<std::size_t>(
                std::min<int64_t>(static_cast<int64_t>(n), w->lo + static_cast<int64_t>(w->got) - at));
            std::memcpy(to, w->bytes.get() + (at - w->lo), part);
            at += static_cast<int64_t>(part);
            to += part;
            n -= part;
        }
        return true;
    }
};

namespace {

std::mutex kept_lock;
std::unique_ptr<inflated_stream> kept[kept_streams];

} // namespace

inflated_stream::inflated_stream(std::unique_ptr<state> s) : s_(std::move(s)) {}
inflated_stream::~inflated_stream() = default;

std::unique_ptr<inflated_stream> inflated_stream::open(int32 sds_id, int32 rank, const int32 *dims,
                                                       int64_t value_size)
{
    identity id;
    id.sds_id = sds_id;
    id.rank = rank;
    int32 stored = 0;
    if (rank < 1 || rank > H4_MAX_VAR_DIMS ||
        bounded_getinfo(sds_id, nullptr, &stored, id.dims, &id.number_type, nullptr) != 0 || stored != rank ||
        !std::equal(dims, dims + rank, id.dims))
        return nullptr;
    // A record dataset grows by appends, its stream with it; values in an
    // external file are at offsets of that file: HDF4's.
    if (stored_size(id.number_type) != value_size || SDisrecord(sds_id) ||
        SDgetexternalinfo(sds_id, 0, nullptr, nullptr, nullptr) != 0)
        return nullptr;
    int32 total = 0;
    if (hdfu_sds_data_blocks(sds_id, nullptr, 0, 1, &id.offset, &id.length, &total) != 0 || total != 1)
        return nullptr;
    int fd = open_held(sds_id, &id.file_size);
    struct stat st;
    if (fd >= 0 && ::fstat(fd, &st) != 0) {
        ::close(fd);
        fd = -1;
    }
    if (fd < 0)
        return nullptr;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    id.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    std::unique_ptr<inflated_stream> found;
    {
        std::lock_guard<std::mutex> hold(kept_lock);
        for (auto &k : kept)
            if (k != nullptr && k->s_->id == id) {
                found = std::move(k);
                break;
            }
    }
    if (found == nullptr) {
        std::unique_ptr<state> s(new (std::nothrow) state);
        if (s == nullptr || !s->usable() || id.offset < 0 || id.length <= 0 ||
            static_cast<int64_t>(id.offset) + id.length > id.file_size) {
            ::close(fd);
            return nullptr;
        }
        s->id = id;
        s->value_size = value_size;
        s->swap = value_size > 1 && stored_swapped(id.number_type);
        s->restart();
        found.reset(new (std::nothrow) inflated_stream(std::move(s)));
        if (found == nullptr) {
            ::close(fd);
            return nullptr;
        }
    }
    found->s_->fd = fd;
    return found;
}

void inflated_stream::keep(std::unique_ptr<inflated_stream> stream)
{
    if (stream == nullptr)
        return;
    stream->s_->stop_producer();
    stream->s_->close_file();
    std::lock_guard<std::mutex> hold(kept_lock);
    // The newest first; the oldest gives way.
    for (std::size_t i = kept_streams - 1; i > 0; --i)
        kept[i] = std::move(kept[i - 1]);
    kept[0] = std::move(stream);
}

intn inflated_stream::read(const int32 *pos, const int32 *edge, void *out)
{
    return values(pos, edge, out) != nullptr ? SUCCEED : deflate_not_taken;
}

const void *inflated_stream::values(const int32 *pos, const int32 *edge, void *out)
{
    state &s = *s_;
    const int32 rank = s.id.rank;
    const int32 *dims = s.id.dims;
    // Runs of the box that lie together in the stream: the last dimension,
    // and each before it while the box spans all after.
    int32 j = rank - 1;
    int64_t run = edge[j];
    while (j > 0 && edge[j] == dims[j] && pos[j] == 0) {
        --j;
        run *= edge[j];
    }
    int64_t stride[H4_MAX_VAR_DIMS];
    stride[rank - 1] = 1;
    for (int32 i = rank - 2; i >= 0; --i)
        stride[i] = stride[i + 1] * dims[i + 1];
    auto first_byte = [&](const int32 *at) {
        int64_t first = 0;
        for (int32 i = 0; i < rank; ++i)
            first += at[i] * stride[i];
        return first * s.value_size;
    };
    const auto run_bytes = static_cast<std::size_t>(run * s.value_size);
    bool one_run = true;
    for (int32 i = 0; i < j; ++i)
        one_run = one_run && edge[i] == 1;
    if (one_run) {
        // A box within one window is read where it was decoded.
        const int64_t first = first_byte(pos);
        const window *w = s.holding(first);
        if (w == nullptr)
            return nullptr;
        if (first + static_cast<int64_t>(run_bytes) <= w->lo + static_cast<int64_t>(w->got))
            return w->bytes.get() + (first - w->lo);
    }
    int32 at[H4_MAX_VAR_DIMS];
    std::copy(pos, pos + rank, at);
    auto *to = static_cast<unsigned char *>(out);
    for (;;) {
        if (!s.copy(first_byte(at), run_bytes, to))
            return nullptr;
        to += run_bytes;
        int32 k = j - 1;
        for (; k >= 0; --k) {
            if (++at[k] < pos[k] + edge[k])
                break;
            at[k] = pos[k];
        }
        if (k < 0)
            return out;
    }
}

} // namespace hdfu

#endif
