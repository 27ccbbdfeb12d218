#pragma once
// The batch progress dialogs: "Processing" (Tm_load_stat: a batch of jobs grouped per
// unit with one overall figure; result 1 failed, 2 succeeded, 3 aborted) and "Status"
// (Tm_status_form: one row per unit with up to four jobs, closed by the user).

#include "ds_list.h"

#include <ui.h>

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct _WAITLIST {
    int32_t index;  // master index
    uint32_t code;
    uint8_t submitted;
    uint8_t skip_after_failure;
    _CMDOBJ* job;  // once submitted; null when the engine refused it
    uint32_t argument;
    uint32_t selector;
    // A text argument (a typed password, a new password): absent is not the same as empty.
    std::optional<std::string> text;
};

struct _SVRLIST {
    int32_t index;
    int32_t failed;
    int32_t count;  // jobs added
    uint32_t last_code;
    int32_t last_result;
    std::list<_WAITLIST*> jobs;
    // Parallel mode: the unit's failure as its worker saw it, shared with the group's jobs.
    std::shared_ptr<JobFailureMark> failure_mark;
};

enum { BATCH_FAILED = 1, BATCH_OK = 2, BATCH_ABORTED = 3 };

class Tm_load_stat : public TForm {
public:
    // mode 1 parallel, 0 sequential
    Tm_load_stat(TComponent* owner, TDsList* list, int mode);
    ~Tm_load_stat() override;
    const char* ClassName() const override { return "Tm_load_stat"; }

    void add_device_group(int index);
    _SVRLIST* find_device_group(int index);
    bool add_job(int index, uint32_t code, uint32_t selector, uint32_t argument, bool skip_after_failure,
                 std::optional<std::string> text = std::nullopt);
    // Result of the group's last finished job; -1 when the unit has no group.
    int device_result(int index);

    TLabel* m_wait;
    TLabel* m_step;
    TProgressBar* m_load_step;
    TButton* m_cancel;
    TTimer* m_load_timer;

    // The step label's text for done of total ("3 / 12 , 25%").
    static std::string step_text(int done, int total);

private:
    void Start();
    bool ParallelPoll();
    bool SequentialPoll();
    void ShowStep(int done, int total);
    void Fail(_SVRLIST* group, int message_id);
    _CMDOBJ* Post(const _WAITLIST* w, const JobTie& tie = JobTie());
    // The close box before the batch is over: the batch is aborted.
    void Abort();
    TDsList* list_;
    std::vector<_SVRLIST*> groups_;
    int result_ = BATCH_OK;
    int mode_;
    // Set once the poll has found the batch over (or aborted): from then on a close is the
    // batch's own end.
    bool over_ = false;
};

class Tm_status_form : public TForm {
public:
    Tm_status_form(TComponent* owner, TDsList* list);
    ~Tm_status_form() override;
    const char* ClassName() const override { return "Tm_status_form"; }

    // position: in the Configuration list; the jobs were posted by the caller with
    // release-when-done clear; count 1..4, which may differ from row to row.
    void add_device_row(int position, _CMDOBJ* const* jobs, int count);
    // After the dialog has closed: whether every job of the row (in the order added) had
    // ended with success when it closed.
    bool row_succeeded(size_t row) const { return row < succeeded_.size() && succeeded_[row]; }

    TLabel* m_wait;
    TListView* m_dslist;
    TButton* m_cancel;
    TTimer* m_status_timer;

    // The status text of a row: empty while nothing has finished and nothing is shown.
    static std::string result_text(int32_t result);
    static std::string progress_text(int32_t code, int32_t phase, int32_t percent);

private:
    struct Row {
        int32_t position;
        std::vector<_CMDOBJ*> jobs;  // in order; a null job never ran
    };
    void Tick();
    void ReleaseAll();
    TDsList* list_;
    // Each row keeps its own jobs: rows of one dialog may carry different job counts.
    std::vector<Row> rows_;
    std::vector<bool> succeeded_;  // per row, taken when the jobs are released
};
