#include "Apply.h"

#include <algorithm>
#include <exception>
#include <optional>

#include "FileIo.h"
#include "Paths.h"
#include "TargetWriter.h"

namespace tandel {

RunFailure FailureOf(const RunError& error) {
    RunFailure failure;
    failure.text = error.what();
    if (const auto* io = dynamic_cast<const IoError*>(&error)) {
        failure.file = io->file();
        failure.folder = io->folder();
        failure.code = io->code();
        failure.systemError = io->error();
    }
    return failure;
}

namespace {

// The two files of a run on a patch: the patch, open, and the target, open or with the error
// that opening it gave, which counts only once the patch is found usable (as if the target were
// opened after the patch is read).
struct RunFiles {
    File patch;
    File ownTarget;                // the target, when the run opened it
    const File* target = nullptr;  // the target, open (null: see targetError)
    std::exception_ptr targetError;
    uint64_t targetSize = 0;

    void ThrowTargetError() const {
        if (targetError) std::rethrow_exception(targetError);
    }
};

RunFiles OpenRunFiles(const std::string& targetPath, const std::string& patchPath,
                      File (*openTarget)(const std::string&)) {
    CheckPathLength(targetPath);
    CheckPathLength(patchPath);
    RunFiles files;
    files.patch = OpenAs(FileRole::Patch, OpenForRead, patchPath);
    try {
        files.ownTarget = OpenAs(FileRole::Target, openTarget, targetPath);
        files.targetSize = static_cast<uint64_t>(SizeOf(files.ownTarget));
        files.target = &files.ownTarget;
    } catch (const RunError&) {
        files.ownTarget = File();
        files.targetError = std::current_exception();
    }
    return files;
}

// Why the source refused its patch.
PatchRefusal LineRefusal(const PatchSource& source) {
    PatchRefusal refusal;
    refusal.line = source.reading().line;
    refusal.problem = source.reading().problem;
    return refusal;
}

// The refusal of a patch with a record that starts past the end of a target of targetSize
// bytes: its first such record. (Every line before it is a record.)
PatchRefusal PastEnd(const PatchSource& source, uint64_t targetSize) {
    PatchRefusal refusal;
    refusal.line = source.facts().firstPastLimit + 1;
    refusal.pastEnd = true;
    refusal.offset = source.facts().firstPastOffset;
    refusal.targetSize = targetSize;
    return refusal;
}

// Ends the target's writing for the host however the writing ends.
struct TargetWriting {
    TargetWriting(Host& host, bool withRecoveryData) : host(host) {
        host.TargetWriteBegins(withRecoveryData);
    }
    ~TargetWriting() { host.TargetWriteEnds(); }
    Host& host;
};

// The target's size once the records are written: a size that is not a multiple of the record
// length is cut back to; otherwise a record that reaches past the end makes the target longer.
uint64_t SizeAfter(const PatchSource& source, uint64_t targetSize) {
    const std::size_t length = source.shape().RecordLength();
    if (source.facts().records == 0 || targetSize % length != 0) return targetSize;
    return std::max<uint64_t>(targetSize, source.facts().largest + length);
}

// What an application is, for its undo data.
struct Application {
    const std::string& targetPath;
    const std::string& patchPath;
    bool recover;
    ApplyGuard guard;
    UndoStore* undo;
};

// Judges the study as the guard asks and, where it lets the run go on, keeps the undo data and
// writes the records.
void ApplyPatch(Host& host, const PatchSource& source, TargetStudy& study, UndoCapture* capture,
                const File& target, uint64_t targetSize, const Application& run,
                ApplyResult& result) {
    const bool recover = run.recover;
    const ApplyGuard guard = run.guard;
    if (study.active()) {
        result.studied = true;
        result.tally = study.Finish(host, source);
        result.state = result.tally.State(recover);
        if (guard == ApplyGuard::Verify && result.state != StartState(recover)) {
            result.outcome = ApplyOutcome::NotExpected;
            return;
        }
        if (result.tally.Neither() > 0) {
            result.outcome = ApplyOutcome::Mismatch;
            return;
        }
    }
    if (run.undo) {
        result.undo = run.undo->Keep(source, target, targetSize, SizeAfter(source, targetSize),
                                     run.targetPath, run.patchPath, recover, capture);
        result.undoKept = true;
    }
    result.targetChanged = true;
    const TargetWriting writing(host, source.shape().withOther);
    WriteTarget(host, source, target, static_cast<int64_t>(targetSize));
    result.outcome = ApplyOutcome::Written;
}

// The study an application run with this guard asks for.
StudyWhen StudyFor(ApplyGuard guard) {
    switch (guard) {
        case ApplyGuard::Verify:
            return StudyWhen::Always;
        case ApplyGuard::Study:
            return StudyWhen::WithRecoveryData;
        case ApplyGuard::Force:
            break;
    }
    return StudyWhen::Never;
}

}  // namespace

std::unique_ptr<PatchSource> LoadPatch(Host& host, RunState& state, const File& patch, bool recover,
                                       TargetStudy* study, uint64_t targetSize) {
    state.ProceedFlag = 0;
    PatchReadingPlan plan;
    plan.recover = recover;
    plan.memory = state.LoadMemory;
    plan.limit = targetSize;
    plan.look = study;
    std::unique_ptr<PatchSource> source = ReadPatch(host, patch, plan, state.DiffList);
    state.ProceedFlag = source->usable() ? 1 : 0;
    return source;
}

namespace {

// An application with its files open; what it finds goes into result as it goes, so that an
// error leaves there what was done before it.
void ApplyWith(Host& host, RunState& state, const RunFiles& files, const Application& run,
               ApplyResult& result) {
    // The undo data's lines are made on the patch's first reading, beside the study.
    std::optional<UndoCapture> capture;
    if (run.undo) capture.emplace(run.undo->folder());
    TargetStudy study(files.target, files.targetSize, run.recover, StudyFor(run.guard),
                      capture ? &*capture : nullptr);
    const std::unique_ptr<PatchSource> source =
        LoadPatch(host, state, files.patch, run.recover, &study, files.targetSize);
    result.withRecoveryData = source->shape().withOther;
    result.records = source->facts().records;
    if (state.ProceedFlag != 1) {
        result.outcome = source->reading().status == RecordStatus::NoRecoveryData
                             ? ApplyOutcome::NoRecoveryData
                             : ApplyOutcome::WrongPatch;
        result.refusal = LineRefusal(*source);
        return;
    }
    // An empty patch has nothing to write.
    if (source->facts().records == 0) {
        result.outcome = ApplyOutcome::Written;
        return;
    }
    files.ThrowTargetError();
    if (source->facts().largest > files.targetSize) {
        result.outcome = ApplyOutcome::WrongPatch;
        result.refusal = PastEnd(*source, files.targetSize);
        return;
    }
    ApplyPatch(host, *source, study, capture ? &*capture : nullptr, *files.target, files.targetSize,
               run, result);
}

// Runs an application; an error that ends it becomes its result, with what it had found.
template <class F>
ApplyResult Guarded(ApplyResult& result, F&& run) {
    try {
        run();
    } catch (const RunError& e) {
        result.outcome = ApplyOutcome::Failed;
        result.failure = FailureOf(e);
    }
    return result;
}

}  // namespace

ApplyResult RunApply(Host& host, RunState& state, const std::string& targetPath,
                     const std::string& patchPath, bool recover, ApplyGuard guard,
                     UndoStore* undo) {
    state.StopRequested = false;
    ApplyResult result;
    return Guarded(result, [&] {
        const RunFiles files = OpenRunFiles(targetPath, patchPath, OpenForUpdate);
        // A patch written into itself would be neither patch nor target afterwards.
        if (SameFile(targetPath, patchPath)) {
            result.outcome = ApplyOutcome::PatchIsTarget;
            return;
        }
        ApplyWith(host, state, files, {targetPath, patchPath, recover, guard, undo}, result);
    });
}

ApplyResult RunApplyTo(Host& host, RunState& state, const File& target,
                       const std::string& patchPath, bool recover, ApplyGuard guard) {
    state.StopRequested = false;
    ApplyResult result;
    return Guarded(result, [&] {
        CheckPathLength(patchPath);
        RunFiles files;
        files.patch = OpenAs(FileRole::Patch, OpenForRead, patchPath);
        files.target = &target;
        files.targetSize = static_cast<uint64_t>(SizeOf(target));
        ApplyWith(host, state, files, {"", patchPath, recover, guard, nullptr}, result);
    });
}

UndoResult RunUndo(Host& host, RunState& state, UndoStore& undo, const std::string& targetPath,
                   bool force) {
    UndoResult result;
    try {
        const std::optional<UndoEntry> entry = undo.Latest(targetPath);
        if (!entry) {
            result.outcome = UndoOutcome::NothingToUndo;
            return result;
        }
        result.entry = *entry;
        result.apply = RunApply(host, state, targetPath, undo.PatchPath(*entry), true,
                                force ? ApplyGuard::Force : ApplyGuard::Study);
        if (result.apply.outcome == ApplyOutcome::Failed) {
            result.failure = result.apply.failure;
            return result;
        }
        if (result.apply.outcome != ApplyOutcome::Written) {
            result.outcome = UndoOutcome::Refused;
            return result;
        }
        // What the application added at the end goes, unless the target has changed its size
        // since.
        if (entry->sizeAfter > entry->sizeBefore) {
            const File target = OpenAs(FileRole::Target, OpenForUpdate, targetPath);
            if (SizeOf(target) == entry->sizeAfter) {
                TruncateTo(target, entry->sizeBefore);
                result.tailCut = true;
            }
        }
        undo.MarkUndone(result.entry);
        result.outcome = UndoOutcome::Undone;
    } catch (const RunError& e) {
        result.outcome = UndoOutcome::Failed;
        result.failure = FailureOf(e);
    }
    return result;
}

CheckResult RunCheck(Host& host, RunState& state, const std::string& targetPath,
                     const std::string& patchPath, bool recover) {
    state.StopRequested = false;
    CheckResult result;
    try {
        const RunFiles files = OpenRunFiles(targetPath, patchPath, OpenForRead);
        TargetStudy study(files.target, files.targetSize, recover, StudyWhen::Always);
        const std::unique_ptr<PatchSource> source =
            LoadPatch(host, state, files.patch, recover, &study, files.targetSize);
        if (state.ProceedFlag != 1) {
            result.outcome = source->reading().status == RecordStatus::NoRecoveryData
                                 ? CheckOutcome::NoRecoveryData
                                 : CheckOutcome::WrongPatch;
            result.refusal = LineRefusal(*source);
            return result;
        }
        files.ThrowTargetError();
        if (source->facts().records > 0 && source->facts().largest > files.targetSize) {
            result.outcome = CheckOutcome::WrongPatch;
            result.refusal = PastEnd(*source, files.targetSize);
            return result;
        }
        result.tally = study.Finish(host, *source);
        result.state = result.tally.State(recover);
        result.outcome = CheckOutcome::Studied;
    } catch (const RunError& e) {
        result.outcome = CheckOutcome::Failed;
        result.failure = FailureOf(e);
    }
    return result;
}

ShowResult RunShow(Host& host, RunState& state, const std::string& patchPath,
                   const std::optional<std::string>& targetPath, ShowLook& look) {
    ShowResult result;
    try {
        CheckPathLength(patchPath);
        const File patch = OpenAs(FileRole::Patch, OpenForRead, patchPath);
        // A listing holds none of the records: it reads the patch once to check it, and once
        // more to list it.
        PatchReadingPlan plan;
        plan.memory = 0;
        plan.keep = false;
        const std::unique_ptr<PatchSource> source = ReadPatch(host, patch, plan, state.DiffList);
        state.ProceedFlag = source->usable() ? 1 : 0;
        result.shape = source->shape();
        result.records = source->facts().records;
        if (state.ProceedFlag != 1) {
            result.outcome = ShowOutcome::WrongPatch;
            result.refusal = LineRefusal(*source);
            return result;
        }
        look.Begin(result.shape, result.records);
        if (targetPath) {
            CheckPathLength(*targetPath);
            const File target = OpenAs(FileRole::Target, OpenForRead, *targetPath);
            TargetBytes bytes(target, static_cast<uint64_t>(SizeOf(target)));
            JudgeInOrder(host, *source, bytes, false,
                         [&](const PatchEntry& entry, const uint8_t* held, std::size_t available,
                             const RecordFinding& finding) {
                             result.tally.Add(entry, finding);
                             look.Record(entry, held, available, &finding);
                         });
            result.state = result.tally.State(false);
        } else {
            const bool both = source->shape().withOther;
            source->ForEachBatch(
                [&](const RecordColumns& batch) {
                    for (std::size_t i = 0; i < batch.size; ++i)
                        look.Record(EntryOf(batch.offsets[i], batch.newData[i], batch.oldData[i],
                                            both, false),
                                    nullptr, 0, nullptr);
                },
                [](uint64_t) {});
        }
        result.outcome = ShowOutcome::Listed;
    } catch (const RunError& e) {
        result.outcome = ShowOutcome::Failed;
        result.failure = FailureOf(e);
    }
    return result;
}

}  // namespace tandel
