/*
 * Runs a device search over UDP, one at a time under search_lock. Each round sends a
 * first-generation request and one or two second-generation requests, then takes replies until a
 * round time-out passes with nothing accepted. A new unit goes to the callback, the found list and
 * the caller's array; a known one only has its addresses and directed flag updated. The search
 * ends after enough quiet rounds, on cancel, on a full list or array, or at the first unit of a
 * directed search.
 */
#include <devconfig/search.h>

#include <devconfig/result.h>
#include <devconfig/search_codec.h>
#include <devconfig/slots.h>
#include <devconfig/udp.h>

#include <mutex>
#include <new>
#include <vector>

namespace devconfig {
namespace {

std::mutex search_lock;
// Reaching this many units ends the search with the count.
constexpr int kMaxFound = 512;
SearchVariant g_variant = SearchVariant::kStandard;

class Search {
 public:
  // A target of 0 or all-ones makes a broadcast to all-ones; any other address makes a directed
  // search.
  Search(uint32_t target, search_callback callback, DSINFO* array, int capacity)
      : directed_(target != 0 && target != 0xFFFFFFFFu),
        target_(directed_ ? target : 0xFFFFFFFFu),
        callback_(callback),
        array_(array),
        capacity_(capacity) {
    found_.reserve(kMaxFound);
  }

  int run() {
    // The number of quiet rounds is read once, at the start of each search.
    const int quiet_needed = search_options().quiet_rounds.load();
    udp_socket_set set;  // closed on every way out
    if (udp_open_set(set, true) != kOk) return kSocketError;
    return rounds(set, quiet_needed);
  }

 private:
  int rounds(udp_socket_set& set, int quiet_needed) {
    int quiet = 0;
    for (;;) {
      int rc = send_requests(set);
      if (rc != kOk) return rc;
      found_this_round_ = false;
      int ended = 0;
      rc = wait_round(set, ended);
      if (ended) return rc;
      // The round passed without an acceptable reply.
      if (callback_ && callback_(nullptr) == 0) return kCancelled;
      // A round that added a unit sets quiet to 1, not 0. Example: with quiet_needed 2, one new
      // unit followed by one empty round ends the search.
      quiet = found_this_round_ ? 1 : quiet + 1;
      if (quiet >= quiet_needed) {
        // A directed search with nothing found times out; a broadcast with nothing found but a
        // status-6 reply seen reports that; otherwise the result is the count, which may be 0.
        if (directed_ && found_.empty()) return kTimeout;
        if (found_.empty() && saw_status6_) return kGen2Status6;
        return static_cast<int>(found_.size());
      }
    }
  }

  int send_requests(udp_socket_set& set) {
    // The requests are built from the units found so far, so they are built anew each round.
    const std::vector<uint8_t> gen1 = build_gen1_search_request(found_);
    if (udp_send_kind(set, target_, kGen1Port, gen1.data(), int(gen1.size()), kGen1) != kOk) return kSocketError;
    for (uint8_t code : {kGen2SearchCode49, kGen2SearchCode2}) {
      // The legacy variant sends only the code 49 request.
      if (code == kGen2SearchCode2 && g_variant == SearchVariant::kLegacy) continue;
      const std::vector<uint8_t> gen2 = build_gen2_search_request(code, found_);
      if (udp_send_kind(set, target_, kGen2Port, gen2.data(), int(gen2.size()), kGen2) != kOk)
        return kSocketError;
    }
    return kOk;
  }

  // Waits out one round; every accepted reply starts a full round time-out again.
  // Sets ended when the search is over (rc is then its result).
  int wait_round(udp_socket_set& set, int& ended) {
    reply_filter filter;
    filter.code = 0xFF;
    filter.sequence = 0;
    // A directed search accepts replies only from its target; a broadcast takes any sender.
    filter.only_from = directed_ ? target_ : 0;
    filter.skip_status6 = !directed_;  // one refusing host does not end a broadcast
    for (;;) {
      session_params round;
      // The time-out is read anew on each pass, so a changed option applies from the next wait.
      round.reply_timeout = search_options().round_timeout.load();
      uint8_t reply[kMaxSearchReply];
      received_reply got;
      // In the legacy variant only the first kLegacySearchReply bytes of a reply are kept.
      const int keep = g_variant == SearchVariant::kLegacy ? kLegacySearchReply : int(sizeof reply);
      const int rc = udp_wait_reply(set, filter, reply, keep, round, got);
      // Once a status-6 reply has been seen, it stays noted for the rest of the search.
      saw_status6_ = saw_status6_ || got.saw_status6;
      // A time-out ends only the round; rounds() then decides whether to go on.
      if (rc == kTimeout) return kTimeout;
      if (rc != kOk) {
        ended = 1;
        return rc;
      }
      const int handled = handle(reply, got);
      if (handled != 0) {
        ended = 1;
        return handled;
      }
    }
  }

  // 0 to go on waiting, otherwise the search's result.
  int handle(const uint8_t* reply, const received_reply& got) {
    const ReplyForm form = g_variant == SearchVariant::kLegacy ? classify_legacy_search_reply(reply, got.length, got.kind)
                                                               : classify_search_reply(reply, got.length, got.kind);
    // A reply that matches no known form is ignored, and the wait goes on.
    if (form == ReplyForm::kNone) return 0;
    DSINFO fresh = record_from_reply(form, reply, got.sender);
    fresh.local_ip = got.local;
    fresh.flags = static_cast<uint16_t>(directed_ ? (fresh.flags | DSINFO_DIRECTED) : (fresh.flags & ~DSINFO_DIRECTED));
    for (DSINFO& known : found_) {
      // A repeat reply updates the known record without a callback and does not count as a find,
      // so it does not reset the quiet count.
      if (!same_unit(form, known, fresh)) continue;
      known.reported_ip = fresh.reported_ip;
      known.contact_ip = fresh.contact_ip;
      known.local_ip = fresh.local_ip;
      known.flags = static_cast<uint16_t>((known.flags & ~DSINFO_DIRECTED) | (fresh.flags & DSINFO_DIRECTED));
      return 0;
    }
    if (callback_) {
      DSINFO handed = fresh;  // the callback's copy: what it does to it stays its own
      // A callback returning 0 cancels the search before the unit is added.
      if (callback_(&handed) == 0) return kCancelled;
    }
    found_.push_back(fresh);
    const int count = static_cast<int>(found_.size());
    // The array is filled in step with found_, at the same index.
    if (array_) array_[count - 1] = fresh;
    found_this_round_ = true;
    if (count >= kMaxFound) return count;
    if (array_ && count >= capacity_) return count;
    // A directed search ends at its first new unit, with the result 1.
    if (directed_) return 1;
    return 0;
  }

  const bool directed_;
  const uint32_t target_;
  const search_callback callback_;
  DSINFO* const array_;
  const int capacity_;
  std::vector<DSINFO> found_;
  bool found_this_round_ = false;
  bool saw_status6_ = false;
};

}  // namespace

void set_search_variant(SearchVariant variant) { g_variant = variant; }

int run_search(uint32_t target, search_callback callback, DSINFO* found, int capacity) {
  // Concurrent callers wait here in turn, so only one search runs at a time.
  std::lock_guard<std::mutex> hold(search_lock);
  return no_throw([&] {
    Search search(target, callback, found, capacity);
    return search.run();
  });
}

}  // namespace devconfig
