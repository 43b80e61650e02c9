// Live meters of a running job: each device's utilization, rate and temperature (when the driver
// tells), refreshed twice a second.
import { si, fmt } from "../format.js";

const { computed } = Vue;

const MEASURED_NOTE = "Measured by Ombrix: the NVIDIA driver gave no reading for this GPU";
const MEASURED_NOTE_INLINE = MEASURED_NOTE[0].toLowerCase() + MEASURED_NOTE.slice(1);

function describe(entry) {
    const label = `Device ${entry.index}: ${entry.name}`;
    const known = entry.utilization !== null && entry.utilization !== undefined;
    const rate = Math.round(entry.pairs_per_second ?? 0);
    const busy = known ? `${entry.utilization}% busy` : "utilization unknown";
    const hot = Number.isFinite(entry.temperature) ? ` · ${entry.temperature} °C` : "";
    const note = entry.measured_by_app ? ` (${MEASURED_NOTE_INLINE})` : "";
    return {
        key: entry.index,
        label,
        fill: known ? Math.min(100, Math.max(0, entry.utilization)) : 0,
        percent: known ? `${entry.utilization}%` : "–",
        measured: entry.measured_by_app === true,
        rate: `${si(rate)} pairs/s${hot}`,
        tooltip: `${label}: ${busy}${hot.replace(" ·", ",")}, ${fmt(rate)} pairs per second${note}`,
    };
}

export const DeviceUsage = {
    props: { usage: { type: Array, default: () => [] } },
    setup(props) {
        const rows = computed(() => props.usage.map(describe));
        const anyMeasured = computed(() => rows.value.some((row) => row.measured));
        return { rows, anyMeasured, MEASURED_NOTE };
    },
    template: `
      <div class="device-usage">
        <div v-for="row in rows" :key="row.key" class="usage-row" :title="row.tooltip">
          <span class="usage-name">{{ row.label }}</span>
          <span class="usage-meter" role="meter" aria-valuemin="0" aria-valuemax="100"
                :aria-valuenow="row.fill" :aria-label="row.label"><span :style="{ width: row.fill + '%' }"></span></span>
          <span class="usage-percent">{{ row.percent }}<span class="usage-star" aria-hidden="true">{{ row.measured ? "*" : "" }}</span></span>
          <span class="usage-rate">{{ row.rate }}</span>
        </div>
        <p v-if="anyMeasured" class="small muted">* {{ MEASURED_NOTE }}.</p>
      </div>`,
};
