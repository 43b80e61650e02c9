// The results table: sortable columns, pages of PAGE_SIZE rows, a link per row to the site.
import { fmt } from "../format.js";
import { followLink } from "../feed.js";

const { ref, computed, watch } = Vue;

export const PAGE_SIZE = 100;

export const LABELS = {
    seed: "Seed",
    offset: "Offset",
    hits: "Hits",
    delta_total: "Delta total",
    lowest_delta: "Lowest delta",
    mae: "MAE",
    best_window_size: "Window",
    mase: "MASE",
    smape: "SMAPE",
    maape: "MAAPE",
    correlation: "Correlation",
    mean_generated: "Mean generated",
    mean_target: "Mean target",
    accuracy: "Accuracy",
    direction_matches: "Matches",
    total_comparisons: "Comparisons",
    consensus_score: "Consensus",
    window_scores: "Window scores",
    window_weights: "Weights",
    combined_score: "Combined",
    delta_cosine_similarity: "Cosine",
    sse: "SSE",
    alpha: "Alpha",
    beta: "Beta",
    forecast_accuracy: "Forecast accuracy",
};

const UNSORTABLE = new Set(["window_scores", "window_weights"]);

// The methods whose score is better the higher it is; every other's is better lower.
const HIGHER_IS_BETTER = ["window_correlation", "trend_direction"];
export const lowerIsBetterFor = (algorithm) => !HIGHER_IS_BETTER.includes(algorithm);

const grouped = new Intl.NumberFormat("en-US");
const large = new Intl.NumberFormat("en-US", { maximumFractionDigits: 1 });
const precise = new Intl.NumberFormat("en-US", { maximumSignificantDigits: 6 });

export function formatValue(value) {
    if (value === null || value === undefined) return "";
    if (Array.isArray(value)) return value.map(formatValue).join(", ");
    if (typeof value !== "number" || !Number.isFinite(value)) return String(value);
    if (Number.isInteger(value)) return grouped.format(value);
    if (Math.abs(value) >= 1e6) return large.format(value);
    return precise.format(value);
}

export function firstSortDirection(key, lowerIsBetter) {
    if (key === "hits") return false;
    if (key === "seed" || key === "offset") return true;
    return lowerIsBetter;
}

const sortValue = (value) => (typeof value === "number" && !Number.isNaN(value) ? value : Infinity);

// Missing values count as +infinity; ties go by seed, then offset, both ascending.
export function sortRows(rows, key, ascending) {
    const sign = ascending ? 1 : -1;
    return [...rows].sort((a, b) => {
        const x = sortValue(a[key]);
        const y = sortValue(b[key]);
        if (x !== y) return x < y ? -sign : sign;
        return a.seed - b.seed || a.offset - b.offset;
    });
}

export const ResultsTable = {
    props: {
        rows: { type: Array, default: () => [] },
        columns: { type: Array, default: () => [] },
        lowerIsBetter: { type: Boolean, default: true },
        // A row's page on the site, or the empty text for a row the site was never sent.
        viewUrl: Function,
        // The row drawn in the chart ("seed:offset"); with it, each row gets a Chart button.
        picked: { type: String, default: null },
    },
    emits: ["pick"],
    setup(props) {
        const initialKey = () => props.columns[0] ?? "seed";
        const sortKey = ref(initialKey());
        const ascending = ref(props.lowerIsBetter);
        const page = ref(0);

        // Results messages repeat while a submission goes on; only real changes reset the view.
        watch(() => props.columns.join(","), () => {
            sortKey.value = initialKey();
            ascending.value = props.lowerIsBetter;
            page.value = 0;
        });
        watch(() => props.rows.map((row) => `${row.seed}:${row.offset}`).join(","), () => {
            page.value = 0;
        });

        const keys = computed(() => ["seed", "offset", ...props.columns, "hits"]);
        const sorted = computed(() => sortRows(props.rows, sortKey.value, ascending.value));
        const pages = computed(() => Math.max(1, Math.ceil(props.rows.length / PAGE_SIZE)));
        const pageRows = computed(() => sorted.value.slice(page.value * PAGE_SIZE, (page.value + 1) * PAGE_SIZE));
        const first = computed(() => page.value * PAGE_SIZE + 1);
        const last = computed(() => Math.min(props.rows.length, (page.value + 1) * PAGE_SIZE));

        const sortable = (key) => !UNSORTABLE.has(key);
        const sortBy = (key) => {
            if (key === sortKey.value) {
                ascending.value = !ascending.value;
            } else {
                sortKey.value = key;
                ascending.value = firstSortDirection(key, props.lowerIsBetter);
            }
            page.value = 0;
        };
        const ariaSort = (key) => (key === sortKey.value ? (ascending.value ? "ascending" : "descending") : null);
        const label = (key) => LABELS[key] ?? key;

        return {
            keys, pageRows, page, pages, first, last, sortKey, ascending, sortable, sortBy, ariaSort,
            label, formatValue, fmt, followLink,
        };
    },
    template: `
      <div class="results-table">
        <div class="table-frame">
          <table>
            <thead>
              <tr>
                <th v-for="key in keys" :key="key" scope="col" :aria-sort="ariaSort(key)" :data-key="key">
                  <button v-if="sortable(key)" type="button" class="sort" @click="sortBy(key)">
                    {{ label(key) }}<span v-if="key === sortKey" class="sort-mark" aria-hidden="true">{{ ascending ? "▲" : "▼" }}</span>
                  </button>
                  <span v-else>{{ label(key) }}</span>
                </th>
                <th v-if="viewUrl" scope="col"><span class="visually-hidden">View on the site</span></th>
                <th v-if="picked !== null" scope="col"><span class="visually-hidden">Draw in the chart</span></th>
              </tr>
            </thead>
            <tbody>
              <tr v-for="row in pageRows" :key="row.seed + ':' + row.offset"
                  :class="{ picked: picked === row.seed + ':' + row.offset }">
                <template v-for="key in keys" :key="key">
                  <td v-if="Array.isArray(row[key])" class="list"><span class="list-values">{{ formatValue(row[key]) }}</span></td>
                  <td v-else>{{ formatValue(row[key]) }}</td>
                </template>
                <td v-if="viewUrl" class="view">
                  <a v-if="viewUrl(row)" :href="viewUrl(row)" target="_blank" rel="noopener" @click="followLink"
                     :aria-label="'View seed ' + row.seed + ', offset ' + row.offset + ' on the site'">View</a>
                  <span v-else class="not-sent" title="Found, but not sent to the site">not sent</span>
                </td>
                <td v-if="picked !== null" class="pick">
                  <button type="button" class="link" :aria-pressed="picked === row.seed + ':' + row.offset ? 'true' : 'false'"
                          :aria-label="'Chart seed ' + row.seed + ', offset ' + row.offset" @click="$emit('pick', row)">Chart</button>
                </td>
              </tr>
            </tbody>
          </table>
        </div>
        <div class="table-bar">
          <span v-if="!pageRows.length">No results.</span>
          <span v-else class="showing">Showing {{ fmt(first) }}–{{ fmt(last) }} of {{ fmt(rows.length) }}</span>
          <span v-if="pages > 1" class="pager">
            <button type="button" class="icon-button" aria-label="Previous page" :disabled="page === 0" @click="page--">‹</button>
            <span>page {{ fmt(page + 1) }} of {{ fmt(pages) }}</span>
            <button type="button" class="icon-button" aria-label="Next page" :disabled="page + 1 >= pages" @click="page++">›</button>
          </span>
        </div>
      </div>`,
};
