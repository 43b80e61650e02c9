// What is kept for later: the search a Stop or an earlier run left, with its best candidates so
// far; the results the site has not taken, offered one set at a time and also while another job
// runs; and what stands in the way of keeping work at all. Each shows nothing when there is
// nothing to say.
import { state, command } from "../feed.js";
import { jobActive, offline, refusal } from "../session.js";
import { ResultsTable, lowerIsBetterFor } from "./table.js";
import { DiscardDialog, askBeforeDiscarding } from "./discard_dialog.js";
import { fmt, longDate, duration, percent, moment } from "../format.js";

const { computed } = Vue;

function when(seconds) {
    return seconds ? moment(seconds * 1000) : "";
}

// A search stopped in this run reads as one kept from an earlier run: the same card, the same
// best candidates.
export function keptSearch(job) {
    if (job?.interrupted) return job.interrupted;
    if (!job?.resumable || !job.request) return null;
    return {
        request: job.request, game_name: job.game_name, pairs_done: job.pairs_done, pairs_total: job.pairs_total,
        processing_ms: job.elapsed_ms, stopped_at: null, best: job.best_so_far,
    };
}

// The further kept sets, in words; empty when there are none.
export function moreSets(more) {
    if (!more) return "";
    if (more === 1) return "1 more set of unsent results is kept; it is offered once this one is sent or discarded.";
    return `${fmt(more)} more sets of unsent results are kept; they are offered one at a time once this one is sent or discarded.`;
}

export const KeptSearch = {
    components: { ResultsTable },
    props: { job: Object, busy: Boolean },
    setup(props) {
        const search = computed(() => keptSearch(props.job));
        const share = computed(() => (search.value ? percent(search.value.pairs_done, search.value.pairs_total) : ""));
        const lowerIsBetter = computed(() => lowerIsBetterFor(search.value?.request?.algorithm));
        return { search, share, lowerIsBetter, command, fmt, duration, when, refusal };
    },
    template: `
      <div v-if="search" id="interrupted" class="job-end kept">
        <div>
          <p v-if="!job.interrupted && job.message" class="kept-message">{{ job.message }}</p>
          <p><strong>{{ job.interrupted ? "An interrupted search" : "The search is kept" }}:</strong> {{ search.game_name }}, {{ search.request.method }},
            seeds {{ fmt(search.request.seed_start) }}–{{ fmt(search.request.seed_end) }},
            offsets 0–{{ fmt(search.request.max_offset) }}.</p>
          <p class="muted small">{{ share }} done ({{ fmt(search.pairs_done) }} of {{ fmt(search.pairs_total) }} pairs,
            {{ duration(search.processing_ms / 1000) || "0 s" }}){{ search.stopped_at ? "; stopped " + when(search.stopped_at) : "" }}.
            Resume takes it up where it stopped.</p>
        </div>
        <div class="actions">
          <button type="button" class="primary" id="resume" :disabled="busy" @click="command('resume')">Resume</button>
          <button type="button" id="discard-search" :disabled="busy" @click="command('discard_search')">Discard</button>
          <span v-if="refusal('resume', 'discard_search')" class="bad refusal" role="alert">{{ refusal('resume', 'discard_search') }}</span>
        </div>
      </div>
      <section v-if="search?.best" id="best-so-far" class="best-so-far" aria-labelledby="best-title">
        <h2 id="best-title">Its best candidates so far</h2>
        <p class="muted small">Scored in full; nothing was sent. The search keeps them when it resumes.</p>
        <results-table :rows="search.best.rows" :columns="search.best.columns" :lower-is-better="lowerIsBetter"></results-table>
      </section>`,
};

// The oldest kept set of unsent results, on every view of the home screen: a job may run
// meanwhile, and then only Retry waits for it to end.
export const UnsentKept = {
    components: { DiscardDialog },
    setup() {
        const unsent = computed(() => state.job?.unsent_kept ?? null);
        const { confirming, close: discardAsked, discard } = askBeforeDiscarding(computed(() => true), "discard_unsent");
        return {
            unsent, jobActive, offline, confirming, discardAsked, discard, command, fmt, longDate, when, refusal, moreSets,
        };
    },
    template: `
      <section v-if="unsent" id="unsent-kept" class="card kept-card" :class="{ unseen: unsent.answer_unseen }">
        <div>
          <p v-if="unsent.answer_unseen" id="answer-unseen"><strong>Sent, but the site's answer was not seen:</strong>
            {{ fmt(unsent.count) }} results of {{ unsent.game_name }}, {{ unsent.request.method }},
            {{ longDate(unsent.request.start_date) }} to {{ longDate(unsent.request.end_date) }}.</p>
          <p v-else><strong>Results not sent:</strong> {{ fmt(unsent.count) }} results of {{ unsent.game_name }},
            {{ unsent.request.method }}, {{ longDate(unsent.request.start_date) }} to {{ longDate(unsent.request.end_date) }}.</p>
          <p v-if="unsent.answer_unseen" class="small">Ombrix closed while the site was taking them, so the site may hold them already.
            Retry sends them again: results the site already has count as stored, none twice.</p>
          <p class="muted small">Kept on this computer since {{ when(unsent.saved_at) }}.</p>
          <p v-if="unsent.more" id="unsent-more" class="muted small">{{ moreSets(unsent.more) }}</p>
          <p v-if="jobActive" id="unsent-waits" class="muted small">Retry once the job in progress has ended; Discard works now.</p>
        </div>
        <div class="actions">
          <button type="button" class="primary" id="retry-unsent" :disabled="jobActive || offline" @click="command('retry_unsent')">Retry</button>
          <button type="button" id="discard-unsent" :disabled="offline" @click="discardAsked">Discard</button>
          <span v-if="refusal('retry_unsent', 'discard_unsent')" class="bad refusal" role="alert">{{ refusal('retry_unsent', 'discard_unsent') }}</span>
        </div>
      </section>
      <discard-dialog v-if="confirming" :maybe-stored="unsent?.answer_unseen" @keep="confirming = false" @discard="discard"></discard-dialog>`,
};

// What keeps this run from keeping work (another Ombrix holds the folder), and each problem
// with kept work on a line of its own.
export const KeptNotices = {
    setup() {
        const unavailable = computed(() => state.job?.kept_unavailable ?? "");
        const problems = computed(() => (state.job?.kept_notice ?? "").split("\n").filter(Boolean));
        return { unavailable, problems };
    },
    template: `
      <section v-if="unavailable" id="kept-unavailable" class="banner" role="status">
        <p><strong>{{ unavailable }}</strong> Jobs still run here, but nothing of them is kept for a later run: a
          stopped search cannot be resumed, and results the site does not take are lost when this Ombrix closes.
          To see the kept work, close the other Ombrix and start this one again.</p>
      </section>
      <section v-if="problems.length" id="kept-notice" class="banner bad-banner" role="status">
        <div>
          <p v-for="(problem, i) in problems" :key="i" class="kept-problem">{{ problem }}</p>
        </div>
      </section>`,
};
