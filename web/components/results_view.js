// The finished job: what the site did with its results, the results themselves with their
// chart and exports, and the ways on. Results that exist only here are never dropped unasked.
import { state, command } from "../feed.js";
import { fmt, duration, viewLink } from "../format.js";
import { jobFacts } from "../job_text.js";
import { csvText, jsonText, exportName, today, download } from "../export.js";
import { jobState, results, finishing, offline, submission, unsentResults, refusal, DISCARD_TOOLTIP } from "../session.js";
import { JobFacts } from "./job_facts.js";
import { ResultsTable, LABELS, formatValue, lowerIsBetterFor } from "./table.js";
import { ValuesChart } from "./chart.js";
import { DiscardDialog, askBeforeDiscarding } from "./discard_dialog.js";
import { ReceiptBox } from "./receipt.js";

const { ref, computed, watch } = Vue;

const KEEP_TOOLTIP = "They stay on this computer and are offered above the next jobs; Retry sends them from there.";

export function exportResults(extension) {
    const name = exportName(results.value, extension, today());
    if (extension === "csv") download(name, csvText(results.value), "text/csv;charset=utf-8");
    else download(name, jsonText(results.value), "application/json");
}

export const ResultsView = {
    components: { JobFacts, ResultsTable, ValuesChart, DiscardDialog, ReceiptBox },
    setup() {
        const facts = computed(() => jobFacts(results.value, { label: "Time", value: duration((results.value.processing_ms ?? 0) / 1000) }));
        const lowerIsBetter = computed(() => lowerIsBetterFor(results.value?.request?.algorithm));
        const refused = computed(() => submission.value.state === "refused");
        const chip = computed(() => (refused.value ? "refused" : jobState.value));

        // What the site stored is what the table shows; rows it was never sent show only on
        // request, marked, and link nowhere.
        const stored = computed(() => submission.value.state === "sent");
        const rows = computed(() => results.value?.rows ?? []);
        const sentRows = computed(() => rows.value.filter((row) => row.sent));
        const unsentCount = computed(() => (stored.value ? rows.value.length - sentRows.value.length : 0));
        const showUnsent = ref(false);
        const shownRows = computed(() => (stored.value && !showUnsent.value ? sentRows.value : rows.value));
        const viewUrl = (row) => {
            if (!stored.value || !row.sent) return "";
            const request = results.value.request;
            return viewLink({ game: request.game_id, seed: row.seed, offset: row.offset, start: request.start_date, end: request.end_date });
        };
        const shown = computed(() => !submission.value.hidden);

        // The chart: the best candidate first, then whichever row the user picks.
        const pickedKey = ref(null);
        const pickedRow = computed(() => shownRows.value.find((row) => `${row.seed}:${row.offset}` === pickedKey.value) ?? shownRows.value[0] ?? null);
        const chartable = computed(() => Boolean(results.value?.range && results.value.drawings?.length && pickedRow.value));
        const askValues = () => {
            if (!chartable.value) return;
            command("values", { seed: pickedRow.value.seed, offset: pickedRow.value.offset, count: results.value.drawings.length }, true);
        };
        watch(() => (chartable.value ? `${pickedRow.value.seed}:${pickedRow.value.offset}:${results.value.range}` : ""), askValues, { immediate: true });
        // The app forgets nothing a page asked for, but a reconnected page asks again.
        watch(() => state.connected, (connected) => connected && askValues());
        const chartValues = computed(() => {
            const answer = state.values;
            const row = pickedRow.value;
            if (!answer || !row || answer.seed !== row.seed || answer.offset !== row.offset || answer.range !== results.value.range) return null;
            return answer.values;
        });
        const chartScore = computed(() => {
            const key = results.value?.columns?.[0];
            return key ? { label: LABELS[key] ?? key, value: formatValue(pickedRow.value?.[key]) } : null;
        });
        const pickRow = (row) => {
            pickedKey.value = `${row.seed}:${row.offset}`;
        };

        const discards = computed(() => unsentResults.value && !submission.value.kept_for_update);
        // Results a retry may yet send need not hold the machine up: kept, they wait above the next jobs.
        const keepable = computed(() => jobState.value === "unsent" && submission.value.retry === true && !finishing.value);
        const { confirming, close: newJob, discard } = askBeforeDiscarding(discards);

        return {
            state, command, fmt, results, submission, finishing, offline, refusal, DISCARD_TOOLTIP, facts,
            lowerIsBetter, chip, refused, shownRows, unsentCount, showUnsent, viewUrl, shown, pickedRow, chartable,
            chartValues, chartScore, pickRow, confirming, newJob, discard, exportResults, unsentResults, discards,
            keepable, KEEP_TOOLTIP,
        };
    },
    template: `
      <section class="card" id="results">
        <div class="card-head">
          <h1>Results</h1>
          <span class="chip" :class="{ good: chip === 'done', bad: refused }">{{ chip }}</span>
        </div>
        <job-facts :facts="facts"></job-facts>
        <receipt-box id="submission" :submission="submission"></receipt-box>
        <div class="actions">
          <button v-if="submission.retry" type="button" class="primary" :disabled="offline" @click="command('retry_submit')">Retry</button>
          <span v-if="refusal('retry_submit')" id="retry-refusal" class="bad refusal" role="alert">{{ refusal('retry_submit') }}</span>
          <button v-if="keepable" type="button" id="keep-unsent" :disabled="offline" :title="KEEP_TOOLTIP"
                  @click="command('keep_unsent')">Keep Them for Later</button>
          <span v-if="refusal('keep_unsent')" id="keep-refusal" class="bad refusal" role="alert">{{ refusal('keep_unsent') }}</span>
          <button v-if="!finishing" type="button" id="new-job" :disabled="offline" :class="{ primary: !submission.retry }"
                  :title="discards ? DISCARD_TOOLTIP : null" @click="newJob">Create a New Job{{ discards ? " (discards these results)" : "" }}</button>
          <span v-if="refusal('new_job')" id="new-job-refusal" class="bad refusal" role="alert">{{ refusal('new_job') }}</span>
          <span v-if="shown && results.rows.length" class="export">
            <button type="button" id="export-csv" @click="exportResults('csv')">Export CSV</button>
            <button type="button" id="export-json" @click="exportResults('json')">Export JSON</button>
          </span>
        </div>
        <section v-if="shown && chartable" id="chart" class="chart" aria-labelledby="chart-title">
          <div class="chart-head">
            <h2 id="chart-title">Seed {{ fmt(pickedRow.seed) }}, offset {{ fmt(pickedRow.offset) }} against the drawings</h2>
            <span class="chart-facts">
              <span v-if="chartScore">{{ chartScore.label }} <strong>{{ chartScore.value }}</strong></span>
              <span>Hits <strong>{{ fmt(pickedRow.hits ?? 0) }}</strong></span>
            </span>
          </div>
          <values-chart :drawn="results.drawings" :values="chartValues" :range="results.range"
                        :first="results.request.start_date" :last="results.request.end_date"></values-chart>
          <p v-if="refusal('values')" class="bad" role="alert">{{ refusal('values') }}</p>
          <p v-else-if="!chartValues" class="muted small">Asking the app for the seed's values…</p>
        </section>
        <label v-if="shown && unsentCount" class="check unsent-toggle" id="show-unsent">
          <input type="checkbox" v-model="showUnsent">
          <span class="option-text">
            <span class="option-name">Also show the {{ fmt(unsentCount) }} {{ unsentCount === 1 ? "result" : "results" }} found but not sent</span>
            <span class="option-desc">They come from the other ranked lists; the site has no page for them.</span>
          </span>
        </label>
        <results-table v-if="shown" :rows="shownRows" :columns="results.columns"
                       :lower-is-better="lowerIsBetter" :view-url="submission.state === 'sent' ? viewUrl : null"
                       :picked="chartable ? pickedRow.seed + ':' + pickedRow.offset : null" @pick="pickRow"></results-table>
      </section>
      <discard-dialog v-if="confirming" can-export @keep="confirming = false" @discard="discard"
                      @export="exportResults('csv')"></discard-dialog>`,
};
