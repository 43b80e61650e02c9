// What an earlier run left: an interrupted search to take up again and results the site did
// not take, each with its two choices. Shows nothing when nothing was kept.
import { command } from "../feed.js";
import { fmt, longDate, duration } from "../format.js";

const { computed } = Vue;

function when(seconds) {
    if (!seconds) return "";
    return new Date(seconds * 1000).toLocaleString();
}

export const KeptWork = {
    props: { job: Object, busy: Boolean },
    setup(props) {
        const search = computed(() => props.job?.interrupted ?? null);
        const unsent = computed(() => props.job?.unsent_kept ?? null);
        const share = computed(() => {
            const s = search.value;
            if (!s || !s.pairs_total) return "0 %";
            return `${Math.floor((s.pairs_done / s.pairs_total) * 1000) / 10} %`;
        });
        return { search, unsent, share, command, fmt, longDate, duration, when };
    },
    template: `
      <p v-if="job?.kept_notice" id="kept-notice" class="bad">{{ job.kept_notice }}</p>
      <div v-if="search" id="interrupted" class="job-end kept">
        <div>
          <p><strong>An interrupted search:</strong> {{ search.game_name }}, {{ search.request.method }},
            seeds {{ fmt(search.request.seed_start) }}–{{ fmt(search.request.seed_end) }},
            offsets 0–{{ fmt(search.request.max_offset) }}.</p>
          <p class="muted small">{{ share }} done ({{ fmt(search.pairs_done) }} of {{ fmt(search.pairs_total) }} pairs,
            {{ duration(search.processing_ms / 1000) || "0 s" }}); stopped {{ when(search.stopped_at) }}.</p>
        </div>
        <div class="actions">
          <button type="button" class="primary" id="resume" :disabled="busy" @click="command('resume')">Resume</button>
          <button type="button" id="discard-search" :disabled="busy" @click="command('discard_search')">Discard</button>
        </div>
      </div>
      <div v-if="unsent" id="unsent-kept" class="job-end kept">
        <div>
          <p><strong>Results not sent:</strong> {{ fmt(unsent.count) }} results of {{ unsent.game_name }},
            {{ unsent.request.method }}, {{ longDate(unsent.request.start_date) }} to {{ longDate(unsent.request.end_date) }}.</p>
          <p class="muted small">Kept since {{ when(unsent.saved_at) }}.</p>
        </div>
        <div class="actions">
          <button type="button" class="primary" id="retry-unsent" :disabled="busy" @click="command('retry_unsent')">Retry</button>
          <button type="button" id="discard-unsent" :disabled="busy" @click="command('discard_unsent')">Discard</button>
        </div>
      </div>`,
};
