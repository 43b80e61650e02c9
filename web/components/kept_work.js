// What an earlier run left: an interrupted search to take up again and results the site did
// not take, each with its two choices. Shows nothing when nothing was kept.
import { command } from "../feed.js";
import { refusal } from "../session.js";
import { ResultsTable, lowerIsBetterFor } from "./table.js";
import { fmt, longDate, duration, percent, moment } from "../format.js";

const { computed } = Vue;

function when(seconds) {
    return seconds ? moment(seconds * 1000) : "";
}

// A search stopped in this run reads as one kept from an earlier run: the same card.
export function keptSearch(job) {
    if (job?.interrupted) return job.interrupted;
    if (!job?.resumable || !job.request) return null;
    return {
        request: job.request, game_name: job.game_name, pairs_done: job.pairs_done, pairs_total: job.pairs_total,
        processing_ms: job.elapsed_ms, stopped_at: null,
    };
}

export const KeptWork = {
    components: { ResultsTable },
    props: { job: Object, busy: Boolean },
    setup(props) {
        const search = computed(() => keptSearch(props.job));
        const unsent = computed(() => props.job?.unsent_kept ?? null);
        const share = computed(() => (search.value ? percent(search.value.pairs_done, search.value.pairs_total) : ""));
        const best = computed(() => props.job?.best_so_far ?? null);
        const lowerIsBetter = computed(() => lowerIsBetterFor(props.job?.request?.algorithm));
        return { search, unsent, share, best, lowerIsBetter, command, fmt, longDate, duration, when, refusal };
    },
    template: `
      <p v-if="job?.kept_notice" id="kept-notice" class="bad">{{ job.kept_notice }}</p>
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
      <section v-if="search && best" id="best-so-far" class="best-so-far" aria-labelledby="best-title">
        <h2 id="best-title">Its best candidates so far</h2>
        <p class="muted small">Scored in full; nothing was sent. The search keeps them when it resumes.</p>
        <results-table :rows="best.rows" :columns="best.columns" :lower-is-better="lowerIsBetter"></results-table>
      </section>
      <div v-if="unsent" id="unsent-kept" class="job-end kept">
        <div>
          <p><strong>Results not sent:</strong> {{ fmt(unsent.count) }} results of {{ unsent.game_name }},
            {{ unsent.request.method }}, {{ longDate(unsent.request.start_date) }} to {{ longDate(unsent.request.end_date) }}.</p>
          <p class="muted small">Kept since {{ when(unsent.saved_at) }}.</p>
        </div>
        <div class="actions">
          <button type="button" class="primary" id="retry-unsent" :disabled="busy" @click="command('retry_unsent')">Retry</button>
          <button type="button" id="discard-unsent" :disabled="busy" @click="command('discard_unsent')">Discard</button>
          <span v-if="refusal('retry_unsent', 'discard_unsent')" class="bad refusal" role="alert">{{ refusal('retry_unsent', 'discard_unsent') }}</span>
        </div>
      </div>`,
};
