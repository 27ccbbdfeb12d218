// Nonpaged and paged pool: tagged blocks with guard bytes, checked frees, fresh blocks filled
// with a pattern (so that pool handed back unwritten is visible), and injected failures.
#include "internal.h"
#include <kmsim/os_sync.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

namespace kmsim::detail {
namespace {

// Written into each header at allocation and compared at free; a mismatch there is fatal.
constexpr uint64_t block_magic = 0x4B4D53494D504F4FULL;
// Bytes after the caller's block that free_block checks for writes past the end.
constexpr size_t guard_size = 16;
constexpr unsigned char fresh_fill = 0xCD;
constexpr unsigned char guard_fill = 0xFD;
constexpr unsigned char freed_fill = 0xDD;

// Sits directly in front of each caller's block, so the caller's pointer is the raw pointer plus
// sizeof(BlockHeader) and the header is found again by subtracting it.
struct BlockHeader {
    uint64_t magic;
    size_t size;
    ULONG tag;
    POOL_TYPE type;
    uint64_t padding;  // keeps the caller's block 16-byte aligned
};
static_assert(sizeof(BlockHeader) % 16 == 0, "pool blocks stay 16-byte aligned");

kmsim::os::Mutex g_pool_lock;
// Only pointers here may be freed; free_block removes an entry before checking the header, so a
// second free of the same pointer is reported as not live.
std::unordered_map<void*, size_t> g_live;  // caller's pointer -> size
size_t g_live_bytes = 0;
size_t g_allocations = 0;
size_t g_failed = 0;
// Counts checked allocations since the last fail_pool; each one is passed to the predicate as
// PoolRequest::sequence.
size_t g_sequence = 0;
// Set by require_pool; until reset_pool, every checked allocation must use g_required_tag and
// g_required_type.
bool g_required = false;
ULONG g_required_tag = 0;
POOL_TYPE g_required_type = NonPagedPool;
std::function<bool(const PoolRequest&)> g_fail;
size_t g_irp_sequence = 0;
std::function<bool(size_t)> g_fail_irp;
// The test's fault hook, shared so that a hook can outlive its replacement while it runs.
std::shared_ptr<std::function<bool(const kmsim::FaultCall&)>> g_fault_hook;

// Blocks of a megabyte or more, kept after their free for the next allocation of the same
// size: a driver that allocates one large context per load then costs no fresh pages per load.
constexpr size_t large_block = 1u << 20;
// At most this many freed large blocks are cached; any further ones go back to free().
constexpr size_t large_blocks_kept = 4;
std::vector<std::pair<size_t, void*>> g_large_free;  // size, raw memory; under g_pool_lock

// Reuse needs an exact size match: a cached block of 2 MB plus header and guard only serves a
// request of the same total. Otherwise, and below large_block, it falls back to malloc.
void* raw_block(size_t size) {
    if (size >= large_block) {
        std::lock_guard<kmsim::os::Mutex> lock(g_pool_lock);
        for (size_t i = 0; i < g_large_free.size(); ++i)
            if (g_large_free[i].first == size) {
                void* raw = g_large_free[i].second;
                g_large_free.erase(g_large_free.begin() + static_cast<std::ptrdiff_t>(i));
                return raw;
            }
    }
    return std::malloc(size);
}

// The size given must be the same total raw size that was allocated, because it is the key that
// raw_block matches on.
void release_raw_block(void* raw, size_t size) {
    if (size >= large_block) {
        std::lock_guard<kmsim::os::Mutex> lock(g_pool_lock);
        if (g_large_free.size() < large_blocks_kept) {
            g_large_free.emplace_back(size, raw);
            return;
        }
    }
    std::free(raw);
}

// Reads the tag low byte first, so the first character is bits 0-7; any byte outside printable
// ASCII shows as '?'.
std::string tag_text(ULONG tag) {
    std::string text;
    for (int i = 0; i < 4; ++i) {
        char c = static_cast<char>((tag >> (8 * i)) & 0xFF);
        text += (c >= 32 && c < 127) ? c : '?';
    }
    return text;
}

}  // namespace

// Zero-filled, and a size of 0 asks for 1 byte so calloc does not hand back null for an empty
// request; running out of memory is fatal.
void* internal_alloc(size_t size) {
    void* p = std::calloc(1, size ? size : 1);
    if (!p) fatal("out of memory");
    return p;
}

void internal_free(void* p) { std::free(p); }

// The hook is copied under the lock but called after the lock is dropped, so a hook may call
// on_fault_call or allocate pool without taking g_pool_lock twice. The shared_ptr keeps it alive
// if it is replaced meanwhile.
bool fault_call_fails(const char* routine, const std::wstring& name, SIZE_T size, ULONG tag) {
    std::shared_ptr<std::function<bool(const kmsim::FaultCall&)>> hook;
    {
        std::lock_guard<kmsim::os::Mutex> lock(g_pool_lock);
        hook = g_fault_hook;
    }
    if (!hook) return false;
    kmsim::FaultCall call;
    call.routine = routine;
    call.name = name;
    call.size = size;
    call.tag = tag;
    return (*hook)(call);
}

// The fault hook is asked first; only when it lets the call through is g_irp_sequence advanced, so
// the IRP predicate counts just the calls that reached it.
bool irp_allocation_fails(const char* routine) {
    if (fault_call_fails(routine, std::wstring())) return true;
    std::lock_guard<kmsim::os::Mutex> lock(g_pool_lock);
    ++g_irp_sequence;
    return g_fail_irp && g_fail_irp(g_irp_sequence);
}

// Cached large blocks in g_large_free are left in place, so a reset does not drop them.
void reset_pool() {
    std::lock_guard<kmsim::os::Mutex> lock(g_pool_lock);
    // Blocks still live belong to a driver that leaked them; they are kept (not freed under a
    // driver that may still run) but no longer counted.
    g_live.clear();
    g_live_bytes = 0;
    g_allocations = 0;
    g_failed = 0;
    g_sequence = 0;
    g_required = false;
    g_fail = nullptr;
    g_irp_sequence = 0;
    g_fail_irp = nullptr;
    g_fault_hook = nullptr;
}

}  // namespace kmsim::detail

using namespace kmsim::detail;

namespace kmsim {

PoolStats pool_stats() {
    std::lock_guard<kmsim::os::Mutex> lock(g_pool_lock);
    PoolStats stats;
    stats.live_blocks = g_live.size();
    stats.live_bytes = g_live_bytes;
    stats.allocations = g_allocations;
    stats.failed_allocations = g_failed;
    return stats;
}

// Reads the tag from the header in front of each live block, so its cost grows with the number of
// live blocks.
PoolStats pool_stats(ULONG tag) {
    std::lock_guard<kmsim::os::Mutex> lock(g_pool_lock);
    PoolStats stats;
    for (const auto& [block, size] : g_live)
        if (reinterpret_cast<const BlockHeader*>(static_cast<unsigned char*>(block) - sizeof(BlockHeader))->tag == tag) {
            ++stats.live_blocks;
            stats.live_bytes += size;
        }
    return stats;
}

void require_pool(ULONG tag, POOL_TYPE type) {
    std::lock_guard<kmsim::os::Mutex> lock(g_pool_lock);
    g_required = true;
    g_required_tag = tag;
    g_required_type = type;
}

// Restarting g_sequence makes the first checked allocation after this call number 1.
void fail_pool(std::function<bool(const PoolRequest&)> predicate) {
    std::lock_guard<kmsim::os::Mutex> lock(g_pool_lock);
    g_fail = std::move(predicate);
    g_sequence = 0;
}

// For n = 3, only the third checked allocation after this call fails; later ones succeed.
void fail_pool_nth(size_t n) {
    fail_pool([n](const PoolRequest& request) { return request.sequence == n; });
}

void on_fault_call(std::function<bool(const FaultCall&)> hook) {
    std::lock_guard<kmsim::os::Mutex> lock(g_pool_lock);
    // An empty hook clears the slot, so fault_call_fails returns false at once.
    g_fault_hook = hook ? std::make_shared<std::function<bool(const FaultCall&)>>(std::move(hook)) : nullptr;
}

// Restarting g_irp_sequence makes the next counted IRP allocation number 1.
void fail_irp_allocation(std::function<bool(size_t)> predicate) {
    std::lock_guard<kmsim::os::Mutex> lock(g_pool_lock);
    g_fail_irp = std::move(predicate);
    g_irp_sequence = 0;
}

}  // namespace kmsim

extern "C" {

// With checked false, the fault hook, require_pool, sequence counting and fail_pool are skipped,
// but the block is still guarded, filled and counted as live.
static PVOID allocate_block(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag, bool checked) {
    KIRQL irql = KeGetCurrentIrql();
    // An odd PoolType value counts as paged and is held to APC_LEVEL, which is stricter than the
    // DISPATCH_LEVEL limit for all pool.
    bool paged = (PoolType & 1) != 0;  // PagedPool and its variants are odd
    if (paged && irql > APC_LEVEL) violation("paged pool allocated at IRQL %u", irql);
    if (irql > DISPATCH_LEVEL) violation("pool allocated at IRQL %u", irql);
    if (checked && fault_call_fails("ExAllocatePoolWithTag", std::wstring(), NumberOfBytes, Tag)) {
        std::lock_guard<kmsim::os::Mutex> lock(g_pool_lock);
        ++g_failed;
        return nullptr;
    }
    if (checked) {
        std::lock_guard<kmsim::os::Mutex> lock(g_pool_lock);
        if (g_required && (Tag != g_required_tag || PoolType != g_required_type))
            violation("pool allocation with tag '%s' and type %d (expected '%s', type %d)", tag_text(Tag).c_str(),
                      static_cast<int>(PoolType), tag_text(g_required_tag).c_str(), static_cast<int>(g_required_type));
        // Incremented before the predicate runs, so the first checked allocation is seen as
        // sequence 1.
        ++g_sequence;
        if (g_fail && g_fail(kmsim::PoolRequest{PoolType, NumberOfBytes, Tag, g_sequence})) {
            ++g_failed;
            return nullptr;
        }
    }
    // For 100 bytes the raw block is the header plus 100 plus 16 guard bytes; the header size is a
    // multiple of 16, so the caller's block keeps the raw block's alignment.
    auto* raw = static_cast<unsigned char*>(raw_block(sizeof(BlockHeader) + NumberOfBytes + guard_size));
    if (!raw) return nullptr;
    auto* header = reinterpret_cast<BlockHeader*>(raw);
    header->magic = block_magic;
    header->size = NumberOfBytes;
    header->tag = Tag;
    header->type = PoolType;
    unsigned char* block = raw + sizeof(BlockHeader);
    // Fill the caller's bytes with fresh_fill so that reads of memory never written are
    // recognizable, then fill the guard with guard_fill so writes past the end can be detected.
    memset(block, fresh_fill, NumberOfBytes);
    memset(block + NumberOfBytes, guard_fill, guard_size);
    // The lock is taken only for the bookkeeping; the header and fills above are written unlocked
    // because the block is not yet in g_live.
    std::lock_guard<kmsim::os::Mutex> lock(g_pool_lock);
    g_live[block] = NumberOfBytes;
    g_live_bytes += NumberOfBytes;
    ++g_allocations;
    return block;
}

PVOID NTAPI ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag) {
    return allocate_block(PoolType, NumberOfBytes, Tag, true);
}

PVOID NTAPI ExAllocatePool(POOL_TYPE PoolType, SIZE_T NumberOfBytes) {
    // Goes through the checked path, so fault injection and require_pool apply here as well.
    return ExAllocatePoolWithTag(PoolType, NumberOfBytes, 0x656E6F4E);  // "None"
}

// tag is null for ExFreePool, which skips the tag comparison.
static void free_block(PVOID P, const ULONG* tag) {
    if (!P) {
        violation("ExFreePool(NULL)");
        return;
    }
    // Only the IRQL is checked here; paged blocks are not held to a lower level on free.
    if (KeGetCurrentIrql() > DISPATCH_LEVEL) violation("pool freed above DISPATCH_LEVEL");
    auto* block = static_cast<unsigned char*>(P);
    {
        std::lock_guard<kmsim::os::Mutex> lock(g_pool_lock);
        auto it = g_live.find(P);
        if (it == g_live.end()) {
            violation("free of %p, which is not a live pool block (double free or foreign pointer)", P);
            return;
        }
        g_live_bytes -= it->second;
        g_live.erase(it);
    }
    auto* header = reinterpret_cast<BlockHeader*>(block - sizeof(BlockHeader));
    if (header->magic != block_magic) fatal("pool block %p has a damaged header", P);
    if (tag && *tag != header->tag)
        violation("ExFreePoolWithTag(%p) with tag '%s', allocated with '%s'", P, tag_text(*tag).c_str(),
                  tag_text(header->tag).c_str());
    // Stops at the first damaged guard byte, so one overrun gives one report.
    for (size_t i = 0; i < guard_size; ++i)
        if (block[header->size + i] != guard_fill) {
            violation("pool block %p ('%s', %zu bytes) was written past its end", P, tag_text(header->tag).c_str(),
                      header->size);
            break;
        }
    // Clearing magic and filling with freed_fill make a stale pointer recognizable; the total size
    // passed on matches the allocation, so large blocks can be reused by exact size.
    header->magic = 0;
    memset(block, freed_fill, header->size);
    release_raw_block(header, sizeof(BlockHeader) + header->size + guard_size);
}

VOID NTAPI ExFreePoolWithTag(PVOID P, ULONG Tag) { free_block(P, &Tag); }
VOID NTAPI ExFreePool(PVOID P) { free_block(P, nullptr); }

}  // extern "C"

namespace kmsim::detail {
// Uses the unchecked path: fault hooks and fail_pool never hit it, but its blocks count in
// pool_stats and must be freed like any other.
void* kernel_pool_alloc(POOL_TYPE type, size_t size, ULONG tag) { return allocate_block(type, size, tag, false); }
}  // namespace kmsim::detail
