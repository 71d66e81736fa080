// The export's buffer on its way into the file: the meshes' blocks made on worker
// threads in the order the buffer holds them, a few ahead of the write, each into
// memory that is used again once its bytes are written. So the bytes go into the
// file from memory the process already has, never all at once.
#include <sys/uio.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/AtomicFile.h"
#include "export/GltfScene.h"

namespace {

constexpr unsigned MAX_THREADS = 8;
// Bytes gathered into one write, as AtomicFile hands them to the disk.
constexpr size_t GATHER = size_t(8) << 20;

class BlockMaker {
public:
    BlockMaker(const ExportBuffer& buffer, std::vector<int32_t> order)
        : buffer_(buffer), order_(std::move(order)), slotOf_(buffer.meshBlockSize.size(), -1),
          ready_(buffer.meshBlockSize.size(), false)
    {
        const unsigned wanted = std::min<unsigned>({std::max(std::thread::hardware_concurrency(), 1u), MAX_THREADS,
                                                    unsigned(std::min<size_t>(order_.size(), MAX_THREADS))});
        // a block for each thread to make, and as many made and waiting to be written
        slots_.resize(size_t(std::max(wanted, 1u)) * 2);
        for (size_t s = 0; s < slots_.size(); ++s) free_.push_back(int(s));
        try {
            while (threads_.size() < wanted) threads_.emplace_back([this] { Work(); });
        } catch (const std::system_error&) {
            // fewer threads, or none: the writer makes what they do not
        }
    }

    ~BlockMaker()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        for (std::thread& thread : threads_) thread.join();
    }

    // The object's block when it is made, else null.
    const uint8_t* Made(int32_t object)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return ready_[size_t(object)] ? slots_[size_t(slotOf_[size_t(object)])].memory.get() : nullptr;
    }

    // The object's block, made once a slot is free; null when memory ran out.
    const uint8_t* Block(int32_t object)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (failed_) return nullptr;
            if (ready_[size_t(object)]) return slots_[size_t(slotOf_[size_t(object)])].memory.get();
            if (threads_.empty()) {
                // no thread makes blocks: this one makes the next
                if (!MakeNext(lock)) return nullptr;
                continue;
            }
            changed_.wait(lock);
        }
    }

    // The object's block was written: its memory makes another.
    void Written(int32_t object)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            free_.push_back(slotOf_[size_t(object)]);
        }
        changed_.notify_all();
    }

private:
    struct Slot {
        std::unique_ptr<uint8_t[]> memory;
        size_t capacity = 0;
    };

    void Work()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return stop_ || failed_ || next_ == order_.size() || !free_.empty(); });
            if (stop_ || failed_ || next_ == order_.size()) return;
            MakeNext(lock);
        }
    }

    // Makes the next object's block into a free slot, unlocked while it is made
    // (the caller holds the lock and has seen a free slot); false when memory ran out.
    bool MakeNext(std::unique_lock<std::mutex>& lock)
    {
        if (next_ == order_.size() || free_.empty()) return false;
        const int32_t object = order_[next_++];
        const int s = free_.back();
        free_.pop_back();
        Slot& slot = slots_[size_t(s)];
        lock.unlock();
        bool made = true;
        try {
            const size_t size = buffer_.meshBlockSize[size_t(object)];
            if (slot.capacity < size) {
                slot.memory.reset();
                slot.memory.reset(new uint8_t[size]);  // every byte the pieces read is made
                slot.capacity = size;
            }
            buffer_.makeMeshBlock(object, slot.memory.get());
        } catch (const std::exception&) {
            made = false;  // memory ran out (a thread may not let it go on)
        }
        lock.lock();
        slotOf_[size_t(object)] = s;
        ready_[size_t(object)] = made;
        failed_ = failed_ || !made;
        changed_.notify_all();
        return made;
    }

    const ExportBuffer& buffer_;
    const std::vector<int32_t> order_;  // the objects, in the order the buffer holds them
    std::vector<Slot> slots_;
    std::vector<int> free_;    // the slots that make no block and hold none to write
    std::vector<int> slotOf_;  // per object, the slot that holds its block
    std::vector<bool> ready_;  // per object, its block is made
    size_t next_ = 0;          // into order_: the next block to make
    bool stop_ = false, failed_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::thread> threads_;
};

}  // namespace

bool WriteExportBuffer(const ExportBuffer& buffer, AtomicFile& file, std::string* why)
{
    // the objects in the order of their first pieces, and each one's last piece
    const size_t numObjects = buffer.meshBlockSize.size();
    std::vector<int32_t> order;
    std::vector<size_t> lastPiece(numObjects, SIZE_MAX);
    for (size_t k = 0; k < buffer.pieces.size(); ++k) {
        const int32_t object = buffer.pieces[k].object;
        if (object < 0 || size_t(object) >= numObjects) continue;
        if (lastPiece[size_t(object)] == SIZE_MAX) order.push_back(object);
        lastPiece[size_t(object)] = k;
    }
    BlockMaker maker(buffer, std::move(order));

    static const uint8_t zeros[4] = {};
    std::vector<iovec> gathered;
    std::vector<int32_t> done;  // objects whose last piece is gathered
    size_t bytes = 0;
    auto flush = [&] {
        const bool written = file.Write(gathered.data(), gathered.size());
        for (int32_t object : done) maker.Written(object);
        gathered.clear(), done.clear();
        bytes = 0;
        if (!written) *why = file.Error();
        return written;
    };
    uint64_t at = 0;
    for (size_t k = 0; k < buffer.pieces.size(); ++k) {
        const ExportBuffer::Piece& piece = buffer.pieces[k];
        if (piece.offset > at) gathered.push_back(iovec{const_cast<uint8_t*>(zeros), size_t(piece.offset - at)});
        const uint8_t* data = piece.data;
        if (piece.object >= 0 && size_t(piece.object) < numObjects) {
            data = maker.Made(piece.object);
            // not made yet: what is gathered goes first, so that its blocks are free to make this one
            if (data == nullptr && !gathered.empty() && !flush()) return false;
            if (data == nullptr) data = maker.Block(piece.object);
            if (data == nullptr) {
                *why = "not enough memory";
                return false;
            }
            data += piece.at;
            if (lastPiece[size_t(piece.object)] == k) done.push_back(piece.object);
        }
        gathered.push_back(iovec{const_cast<uint8_t*>(data), piece.size});
        bytes += piece.size;
        at = piece.offset + piece.size;
        if (bytes >= GATHER && !flush()) return false;
    }
    return flush();
}
