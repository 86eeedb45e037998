/*
 * Carries out the runs on a patch and a target: applying, undoing, checking and listing. An
 * application reads and judges the patch, compares the target, keeps undo data and only then
 * writes; a check goes the same way but stops after the comparison. Undoing is an application of
 * stored undo data in the recovery direction, followed by cutting off an added tail. After the
 * patch is read, state.ProceedFlag tells whether the run may go on. A RunError ends up as a
 * failure in the returned result, while other exceptions pass to the caller.
 */
#include "Apply.h"

#include <algorithm>
#include <exception>
#include <optional>

#include "FileIo.h"
#include "Paths.h"
#include "TargetWriter.h"
#include "UndoStore.h"

namespace tandel {

RunFailure FailureOf(const RunError& error) {
    RunFailure failure;
    failure.text = error.what();
    // Only an IoError knows the file, folder and system code involved; for other errors these
    // fields keep their initial values and the text alone tells what happened.
    if (const auto* io = dynamic_cast<const IoError*>(&error)) {
        failure.file = io->file();
        failure.folder = io->folder();
        failure.code = io->code();
        failure.systemError = io->error();
    }
    return failure;
}

namespace {

// The study an application run with this guard asks for.
StudyWhen StudyFor(ApplyGuard guard) {
    // Verify has to know the target's state, so it compares whatever the patch holds. Study
    // compares only when the patch has recovery data, and Force not at all.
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

// The stages hand on to each other in one line: the files, the source of the patch with the
// study beside its first reading, the study's judgement, the undo data, the writing. What each
// finds goes into result as it goes, so that an error leaves there what was done before it.
ApplyResult RunApply(Host& host, RunState& state, const ApplyRequest& run) {
    // Cleared so that a stop asked of an earlier run with the same state does not end this one.
    state.StopRequested = false;
    const StudyWhen when = StudyFor(run.guard);
    ApplyResult result;
    try {
        // A target that cannot be opened does not end the run here: its error is held in
        // targetError until the target is needed. The patch is therefore judged first, and a wrong
        // patch is reported as such even when the target is missing.
        const std::unique_ptr<RunFiles> files =
            run.copyPath ? OpenRunFilesForCopy(run.targetPath, run.patchPath, *run.copyPath)
                         : OpenRunFiles(run.targetPath, run.patchPath, OpenForUpdate);
        // A patch written into itself would be neither patch nor target afterwards.
        if (!run.copyPath && SameFile(run.targetPath, run.patchPath)) {
            result.outcome = ApplyOutcome::PatchIsTarget;
            return result;
        }
        // The undo data's lines are made on the patch's first reading, beside the study.
        UndoStore* const undo = run.copyPath ? nullptr : run.undo;
        // Stays null when no undo data is to be kept, as for a copy, which leaves the target as it
        // is. It is made before study, which takes a plain pointer to it.
        std::unique_ptr<UndoCapture> capture;
        if (undo) capture = undo->Capture();
        TargetStudy study(files->target, files->targetSize, run.recover, when, capture.get());
        const std::unique_ptr<PatchSource> source =
            LoadPatch(host, state, files->patch, run.recover, &study, files->targetSize, false);
        // Filled in before the verdict, so that a refused patch still reports its shape and record
        // count.
        result.withRecoveryData = source->shape().withOther;
        result.records = source->facts().records;
        if (state.ProceedFlag != 1) {
            // A patch that lacks recovery data is told apart from a wrong one, since it may still
            // be good for applying forwards.
            result.outcome = source->reading().status == RecordStatus::NoRecoveryData
                                 ? ApplyOutcome::NoRecoveryData
                                 : ApplyOutcome::WrongPatch;
            result.refusal = LineRefusal(*source);
            return result;
        }
        // An empty patch has nothing to write.
        if (result.records > 0) {
            // From here on the target is needed, so the error held back at opening is raised now.
            if (!files->target) std::rethrow_exception(files->targetError);
            // The whole patch is refused before anything is written. For a target of 100 bytes, a
            // largest of 104 is refused while 100 passes.
            if (source->facts().largest > files->targetSize) {
                result.outcome = ApplyOutcome::WrongPatch;
                result.refusal = PastEnd(*source, files->targetSize);
                return result;
            }
            // Worked out before the writing and stored with the undo data; RunUndo later compares
            // it with the target's size to decide whether to cut off a tail.
            const uint64_t sizeAfter = SizeAfter(*source, files->targetSize);
            if (study.active()) {
                result.studied = true;
                result.tally = study.Finish(host, *source);
                result.state = result.tally.State(run.recover);
                // Verify accepts nothing but the state this direction starts from. As this comes
                // before the test for a mismatch, a target with foreign bytes in another state is
                // also reported as NotExpected.
                if (run.guard == ApplyGuard::Verify && result.state != StartState(run.recover)) {
                    result.outcome = ApplyOutcome::NotExpected;
                    return result;
                }
                // One record that holds neither the old nor the new bytes is enough to refuse. A
                // mixture of old and new passes under Study, so an application that broke off
                // halfway can be run again.
                if (result.tally.Neither() > 0) {
                    result.outcome = ApplyOutcome::Mismatch;
                    return result;
                }
            }
            if (undo) {
                // Must come before WriteTarget, which overwrites the bytes kept here. If keeping
                // them fails, the error leaves this block with the target untouched.
                result.undo = undo->Keep(*source, *files->target, files->targetSize, sizeAfter,
                                         run.targetPath, run.patchPath, run.recover, capture.get());
                result.undoKept = true;
            }
            // The writing takes the buffers the study and the undo data's lines were read into.
            study.Release();
            capture.reset();
            // Set before the first write, not after the last, so that a failure in the middle of
            // writing still reports the target as changed. With a copy, the target itself is not
            // written.
            result.targetChanged = !run.copyPath;
            WriteTarget(host, *source, *files->target, static_cast<int64_t>(files->targetSize));
        }
        // A copy is put in place, or handed on, only once it is complete.
        if (files->replacement)
            Concerning(FileRole::NewPatch, [&] { files->replacement->Commit(); });
        result.copy = files->nameless;
        result.outcome = ApplyOutcome::Written;
    } catch (const RunError& e) {
        result.outcome = ApplyOutcome::Failed;
        result.failure = FailureOf(e);
    }
    return result;
}

// Bundles its arguments into a request for the form above; RunUndo comes in this way.
ApplyResult RunApply(Host& host, RunState& state, const std::string& targetPath,
                     const std::string& patchPath, bool recover, ApplyGuard guard,
                     UndoStore* undo) {
    return RunApply(host, state, ApplyRequest(targetPath, patchPath, recover, guard, undo));
}

// The stored undo data is itself a patch whose recovery data are the replaced bytes, so undoing is
// an application with recover set, plus the cut and the mark that the entry is undone.
UndoResult RunUndo(Host& host, RunState& state, UndoStore& undo, const std::string& targetPath,
                   bool force) {
    UndoResult result;
    try {
        const std::optional<UndoEntry> entry = undo.Latest(targetPath);
        if (!entry) {
            result.outcome = UndoOutcome::NothingToUndo;
            return result;
        }
        // Copied before the run starts, because the caller names the undo data in its messages for
        // refusals and failures too.
        result.entry = *entry;
        // The undo store is not handed on here. Under Study, each record must hold what the
        // application wrote or what it replaced, so an undo that broke off can be repeated; Force
        // leaves that comparison out.
        result.apply = RunApply(host, state, targetPath, undo.PatchPath(*entry), true,
                                force ? ApplyGuard::Force : ApplyGuard::Study);
        if (result.apply.outcome == ApplyOutcome::Failed) {
            result.failure = result.apply.failure;
            return result;
        }
        // The outcomes that remain are returned by RunApply before its first write, so a refusal
        // means the target is unchanged.
        if (result.apply.outcome != ApplyOutcome::Written) {
            result.outcome = UndoOutcome::Refused;
            return result;
        }
        // What the application added at the end goes, unless the target has changed its size
        // since.
        if (entry->sizeAfter > entry->sizeBefore) {
            // Opened anew, since RunApply has closed its own files by the time it returns. With
            // 100 bytes before and 104 after the application, a target of 104 is cut to 100; one
            // that has grown to 108 keeps its tail, because the added bytes no longer stand at its
            // end.
            const File target = OpenAs(FileRole::Target, OpenForUpdate, targetPath);
            if (SizeOf(target) == entry->sizeAfter) {
                TruncateTo(target, entry->sizeBefore);
                result.tailCut = true;
            }
        }
        // Comes last, so that an error in the application or the cut leaves the entry unmarked and
        // the undo can be tried again.
        undo.MarkUndone(result.entry);
        result.outcome = UndoOutcome::Undone;
    } catch (const RunError& e) {
        result.outcome = UndoOutcome::Failed;
        result.failure = FailureOf(e);
    }
    return result;
}

// Follows RunApply up to the comparison, but opens the target for reading and compares whatever
// the patch holds.
CheckResult RunCheck(Host& host, RunState& state, const std::string& targetPath,
                     const std::string& patchPath, bool recover) {
    state.StopRequested = false;
    CheckResult result;
    try {
        const std::unique_ptr<RunFiles> files = OpenRunFiles(targetPath, patchPath, OpenForRead);
        TargetStudy study(files->target, files->targetSize, recover, StudyWhen::Always);
        const std::unique_ptr<PatchSource> source =
            LoadPatch(host, state, files->patch, recover, &study, files->targetSize, false);
        if (state.ProceedFlag != 1) {
            result.outcome = source->reading().status == RecordStatus::NoRecoveryData
                                 ? CheckOutcome::NoRecoveryData
                                 : CheckOutcome::WrongPatch;
            result.refusal = LineRefusal(*source);
            return result;
        }
        // Unlike in RunApply, an empty patch does not excuse a missing target here, because the
        // target's state is the answer asked for.
        if (!files->target) std::rethrow_exception(files->targetError);
        if (source->facts().records > 0 && source->facts().largest > files->targetSize) {
            result.outcome = CheckOutcome::WrongPatch;
            result.refusal = PastEnd(*source, files->targetSize);
            return result;
        }
        // Records that match neither side are no refusal here: they go into the tally and the
        // state, and the outcome is still Studied.
        result.tally = study.Finish(host, *source);
        result.state = result.tally.State(recover);
        result.outcome = CheckOutcome::Studied;
    } catch (const RunError& e) {
        result.outcome = CheckOutcome::Failed;
        result.failure = FailureOf(e);
    }
    return result;
}

// Calls look.Begin once and then look.Record for each record, with or without a target to compare.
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
        // This run reads the patch without LoadPatch, so it sets the flag itself.
        state.ProceedFlag = source->usable() ? 1 : 0;
        result.shape = source->shape();
        result.records = source->facts().records;
        if (state.ProceedFlag != 1) {
            result.outcome = ShowOutcome::WrongPatch;
            result.refusal = LineRefusal(*source);
            return result;
        }
        // Comes after the verdict on the patch, so a refused patch produces no listing.
        look.Begin(result.shape, result.records);
        if (targetPath) {
            CheckPathLength(*targetPath);
            const File target = OpenAs(FileRole::Target, OpenForRead, *targetPath);
            TargetBytes bytes(target, static_cast<uint64_t>(SizeOf(target)));
            // There is no refusal for records past the target's end, as there is in RunApply and
            // RunCheck; look gets the number of available bytes along with those held.
            JudgeInOrder(host, *source, bytes, false,
                         [&](const PatchEntry& entry, const uint8_t* held, std::size_t available,
                             const RecordFinding& finding) {
                             // The tally and the listing take the same finding, so the summary
                             // agrees with the lines shown.
                             result.tally.Add(entry, finding);
                             look.Record(entry, held, available, &finding);
                         });
            result.state = result.tally.State(false);
        } else {
            // Without a target there is nothing to compare: look gets null for the held bytes and
            // the finding, which it must allow for, and the result's tally and state keep their
            // initial values.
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
        // The error may come in the middle of the listing, so look may already have been given
        // some of the records.
        result.outcome = ShowOutcome::Failed;
        result.failure = FailureOf(e);
    }
    return result;
}

}  // namespace tandel
