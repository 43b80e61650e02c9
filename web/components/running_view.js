// The job at work: its facts, how far it got and how fast, when it ends, and each device's
// share. While the page has lost the app nothing here is known to be current, and it says so.
import { state, command } from "../feed.js";
import { fmt, si, percent, clock, duration, moment, deviceSummary } from "../format.js";
import { jobFacts, progress, attemptText } from "../job_text.js";
import { jobState, offline, refusal } from "../session.js";
import { JobFacts } from "./job_facts.js";
import { DeviceUsage } from "./device_usage.js";

const { computed } = Vue;

// Done, rate and time left, each at a glance with its exact figure on hover.
export function runningStats(job, now = new Date()) {
    const total = job.pairs_total ?? 0;
    const done = job.pairs_done ?? 0;
    const rate = job.pairs_per_second ?? 0;
    const finished = total > 0 && BigInt(done) >= BigInt(total);
    const left = rate > 0 && total > 0 && !finished ? Number(BigInt(total) - BigInt(done)) / rate : null;
    return [
        {
            id: "done", label: "Done", value: total ? percent(done, total) : "–",
            note: total ? `${si(done)} of ${si(total)} pairs` : "",
            tip: `${fmt(done)} of ${fmt(total)} seed/offset pairs`,
        },
        {
            id: "rate", label: "Rate", value: rate > 0 ? `${si(rate)}/s` : "–",
            note: rate > 0 ? "pairs per second, all devices" : "measuring…",
            tip: rate > 0 ? `${fmt(Math.round(rate))} pairs per second` : "",
        },
        {
            id: "candidates", label: "Candidates", value: fmt(job.candidates ?? 0),
            note: "kept so far, the best first", tip: "Candidates on the first ranked list: the best of them are sent",
        },
        {
            id: "left", label: "Left", value: left === null ? "–" : `about ${duration(left)}`,
            note: left === null ? "" : `finishes ${moment(now.getTime() + left * 1000, now)}`,
            tip: left === null ? "" : `${fmt(Math.round(left))} seconds at the rate so far`,
        },
    ];
}

// How many threads of which processor search, for a job that runs on the processor.
export function processorLine(job, devices) {
    const cpu = (devices?.devices ?? []).find((device) => device.kind === "cpu");
    if (!cpu || !(job.devices ?? []).includes(cpu.name)) return "";
    const threads = cpu.capabilities?.find((c) => c.label === "Hardware Threads")?.value;
    return threads ? `${fmt(Number(threads))} threads of the processor search` : "";
}

export const RunningView = {
    components: { JobFacts, DeviceUsage },
    setup() {
        const job = computed(() => state.job);
        const facts = computed(() => jobFacts(job.value, { label: "Elapsed", value: clock((job.value.elapsed_ms ?? 0) / 1000) || "0:00" }));
        const bar = computed(() => progress(job.value));
        const stats = computed(() => (jobState.value === "running" ? runningStats(job.value) : []));
        const threads = computed(() => processorLine(job.value, state.devices));
        // The site's answer the job waits for: the send's, or the account check's.
        const attempt = computed(() => job.value.site_attempt ?? (jobState.value === "checking" ? state.user?.attempt : null));
        return { state, command, job, jobState, facts, bar, stats, threads, offline, refusal, deviceSummary, attemptText, attempt };
    },
    template: `
      <section class="card" id="running" :class="{ stale: offline }">
        <div class="card-head">
          <h1>Job in progress</h1>
          <span class="chip" :class="{ bad: offline }">{{ offline ? "not known" : jobState }}</span>
        </div>
        <p v-if="offline" id="running-stale" class="bad">The page lost the app, so it cannot tell whether this job still runs.
          What shows here is from before.</p>
        <job-facts :facts="facts"></job-facts>
        <p v-if="job.message" class="job-message">{{ job.message }}</p>
        <p v-if="attempt" id="site-attempt" class="small warn-text" role="status">{{ attemptText(attempt) }}</p>
        <div class="progress" role="progressbar" aria-label="Job progress" aria-valuemin="0" aria-valuemax="100"
             :aria-valuenow="Math.round(bar.fraction * 100)">
          <span :style="{ width: (bar.fraction * 100) + '%' }"></span>
        </div>
        <p v-if="!stats.length" id="progress-text" class="progress-text">{{ bar.text }}</p>
        <dl v-else id="progress-stats" class="stats">
          <div v-for="stat in stats" :key="stat.id" class="stat" :id="'stat-' + stat.id" :title="stat.tip || null">
            <dt>{{ stat.label }}</dt>
            <dd><span class="stat-value">{{ stat.value }}</span><span v-if="stat.note" class="stat-note">{{ stat.note }}</span></dd>
          </div>
        </dl>
        <device-usage v-if="jobState === 'running' && job.device_usage?.length" :usage="job.device_usage"></device-usage>
        <p v-if="threads" id="threads" class="muted small">{{ threads }}.</p>
        <p v-if="job.devices?.length" class="muted small">Running on {{ deviceSummary(job.devices) }}</p>
        <div class="actions">
          <button type="button" id="stop" :disabled="offline || jobState === 'submitting'" @click="command('stop')">Stop</button>
          <span v-if="refusal('stop')" id="stop-refusal" class="bad refusal" role="alert">{{ refusal('stop') }}</span>
        </div>
      </section>`,
};
