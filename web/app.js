// The page's root: picks the screen from the app's state, runs the job wizard and shows
// the running and results views. Everything it shows comes from feed.js; every action
// it takes is a command.
import { state, connect, command, followLink } from "./feed.js";
import { fmt, longDate, viewLink, duration, deviceSummary, UPGRADE_URL } from "./format.js";
import { receipt, selection, selectionSummary, seedCheck, progress, jobFacts, MAX_SEED } from "./job_text.js";
import { JobFacts } from "./components/job_facts.js";
import { TokenScreen } from "./components/token.js";
import { UpdateScreen } from "./components/update.js";
import { ModalDialog } from "./components/modal.js";
import { DropMenu } from "./components/menu.js";
import { GameDropdown } from "./components/dropdown.js";
import { DrawingCalendar } from "./components/calendar.js";
import { ResultsTable, LABELS, formatValue } from "./components/table.js";
import { LogView } from "./components/log.js";
import { DeviceList } from "./components/devices.js";
import { DeviceUsage } from "./components/device_usage.js";
import { KeptWork } from "./components/kept_work.js";
import { ValuesChart } from "./components/chart.js";
import { csvText, jsonText, exportName, today, download } from "./export.js";

const { createApp, reactive, ref, computed, watch, onMounted, onBeforeUnmount } = Vue;

const PING_ONLINE = 60;
const PING_OFFLINE = 15;
const ACTIVE_STATES = ["checking", "running", "recomputing", "submitting"];

const TIERS = { free: "Free", premium: "Premium", premium_plus: "Premium Plus" };

const SOURCE_TEXT = {
    cli: "From the command line, for this run",
    env: "From the environment, for this run",
    file: "Saved on this computer",
    page: "For this run only: it could not be saved",
};

const FOCUS_PING_GAP_MS = 5000;
const HIGHER_IS_BETTER = ["window_correlation", "trend_direction"];
const DISCARD_TOOLTIP = "The results and their unsent payload are discarded";

// Commands whose refusals show beside their own buttons; the rest show beside Start.
const PLACED_REFUSALS = ["stop", "retry_submit", "new_job", "resume", "discard_search", "open_link", "open_update", "values"];

const TOKEN_REASONS = {
    invalid: "The site does not know this token. Check that it was copied whole, or generate a new one under Ombrix → Access Tokens and paste it here.",
    inactive: "This token was deleted on the site. Generate a new one under Ombrix → Access Tokens and paste it here.",
    refused: "Generate a new one under Ombrix → Access Tokens and paste it here.",
};

const Root = {
    components: {
        JobFacts, TokenScreen, UpdateScreen, ModalDialog, DropMenu, GameDropdown, DrawingCalendar,
        ResultsTable, LogView, DeviceList, DeviceUsage, KeptWork, ValuesChart,
    },
    setup() {
        const ui = reactive({
            dialog: null,
            scope: "public",
            game: null,
            method: null,
            range: { first: null, last: null },
            seeds: { start: "0", end: String(MAX_SEED), offset: "0" },
            winningOnly: false,
        });

        const user = computed(() => state.user);
        const jobState = computed(() => state.job?.state ?? "idle");
        const jobActive = computed(() => ACTIVE_STATES.includes(jobState.value));
        const results = computed(() => (state.results?.present === true ? state.results : null));
        const updateRequired = computed(() => state.update?.required === true);
        const finishing = computed(() => updateRequired.value && (jobActive.value || results.value !== null));
        const settled = computed(() => Boolean(user.value) && !user.value.pending);
        // A token the site answered with 401 is as unusable as one it says is deleted.
        const tokenUnusable = computed(() => settled.value
            && ((Boolean(user.value.token_status) && user.value.token_status !== "active") || user.value.token_refused === true));
        const active = computed(() => settled.value && !updateRequired.value
            && user.value.token_status === "active" && Object.hasOwn(TIERS, user.value.tier ?? ""));
        const accountClosed = computed(() => settled.value && user.value.token_status === "active" && user.value.tier === "inactive");
        const premiumPlus = computed(() => active.value && user.value.tier === "premium_plus");
        const plan = computed(() => (active.value ? TIERS[user.value.tier] : ""));
        const username = computed(() => user.value?.name || user.value?.email || "Account");
        const cpuFallback = computed(() => state.devices?.cpu_fallback === true);
        const failedGpus = computed(() => (state.devices?.devices ?? []).filter((device) => device.kind === "gpu" && !device.compatible));

        // A token typed on the token screen keeps that screen until the site has judged it, so
        // its "Checking…" shows there and a refused token does not flash the home screen.
        const checkingTypedToken = ref(false);
        watch(() => state.auth, (auth, before) => {
            const tokenScreenShown = before?.present === false || tokenUnusable.value || checkingTypedToken.value;
            checkingTypedToken.value = auth?.present === true && tokenScreenShown;
        });
        watch(() => state.user, (now) => {
            if (now && !now.pending) checkingTypedToken.value = false;
        });

        const screen = computed(() => {
            if (!state.auth) return "connecting";
            if (finishing.value) return "home";
            if (updateRequired.value) return "update";
            if (!state.auth.present || tokenUnusable.value || checkingTypedToken.value) return "token";
            return "home";
        });
        const tokenReason = computed(() => {
            if (user.value?.token_refused) return `${user.value.error} ${TOKEN_REASONS.refused}`;
            return TOKEN_REASONS[user.value?.token_status] ?? "";
        });
        // An active token whose account has no plan this version knows: the rules say why.
        const noPlan = computed(() => settled.value && !user.value.error && user.value.token_status === "active"
            && !Object.hasOwn(TIERS, user.value.tier ?? "") && user.value.tier !== "inactive");
        const rulesReason = computed(() => state.rules?.methods?.find((m) => m.reason)?.reason ?? "");
        // The job's own account check leaves the user pending; the job keeps its view meanwhile.
        const jobShown = computed(() => active.value || finishing.value || jobActive.value || !settled.value);
        const view = computed(() => {
            if (jobActive.value) return "running";
            if (results.value) return "results";
            return "wizard";
        });
        watch(screen, (now) => {
            if (now !== "home" && ui.dialog === "delete-token") ui.dialog = null;
        });

        const connection = computed(() => {
            if (!state.auth) return null;
            if (!state.connected) {
                return { text: "App disconnected", tone: "bad", tip: "The page lost the Ombrix app. It reconnects by itself." };
            }
            if (!state.auth.present || !user.value) return null;
            if (user.value.online === true) return { text: "Online", tone: "good", tip: "The Varnley site answered the last check." };
            if (user.value.online === false) {
                return { text: "Offline", tone: "bad", tip: "The Varnley site could not be reached. Ombrix keeps trying." };
            }
            if (user.value.pending) return { text: "Checking…", tone: "neutral", tip: "" };
            return null;
        });

        // The wizard's choices follow what the rules, games and drawings allow.
        const methods = computed(() => state.rules?.methods ?? []);
        const method = computed(() => methods.value.find((m) => m.id === ui.method) ?? null);
        const scopes = computed(() => method.value?.scopes ?? []);
        const publicNote = computed(() => (premiumPlus.value && method.value && !scopes.value.includes("public")
            ? `${method.value.name} seeds are kept privately, so Public is not offered for it.` : ""));
        watch(methods, (list) => {
            if (!list.some((m) => m.id === ui.method && m.allowed)) ui.method = list.find((m) => m.allowed)?.id ?? null;
        }, { immediate: true });
        watch(() => scopes.value.join(","), () => {
            if (!scopes.value.includes(ui.scope)) ui.scope = scopes.value[0] ?? "public";
        }, { immediate: true });
        const games = computed(() => state.games?.games ?? []);
        const clearRange = () => {
            ui.range = { first: null, last: null };
        };
        watch(games, (list) => {
            if (ui.game && !list.some((game) => game.id === ui.game.id)) {
                ui.game = null;
                clearRange();
            }
        });
        const chooseMethod = (m) => {
            if (m.allowed) ui.method = m.id;
        };
        const chooseGame = (game) => {
            ui.game = game;
            clearRange();
            command("select_game", { game_id: game.id });
        };

        const drawingsForGame = computed(() => (state.drawings && ui.game && state.drawings.game_id === ui.game.id ? state.drawings : null));
        const drawings = computed(() => (drawingsForGame.value && !drawingsForGame.value.pending ? drawingsForGame.value.drawings ?? [] : []));
        const drawingsStep = computed(() => {
            if (!ui.game) return "no-game";
            if (!drawingsForGame.value || drawingsForGame.value.pending) return "fetching";
            if (drawingsForGame.value.error) return "error";
            if (!drawings.value.length) return "empty";
            return "calendars";
        });
        const dates = computed(() => drawings.value.map((drawing) => drawing.draw_date));
        const chosen = computed(() => selection(dates.value, ui.range, method.value?.min_drawings ?? 1));
        const complete = computed(() => (chosen.value && !chosen.value.partial ? chosen.value : null));
        const summary = computed(() => (complete.value ? selectionSummary(complete.value, method.value) : ""));
        const summaryBad = computed(() => Boolean(complete.value && (complete.value.tooLong || complete.value.tooShort)));
        const pickFirst = (date) => {
            ui.range = { first: date, last: ui.range.last && ui.range.last >= date ? ui.range.last : null };
        };
        const pickLast = (date) => {
            ui.range = { first: ui.range.first, last: date };
        };

        const seeds = computed(() => seedCheck(ui.seeds));
        // Buttons that need the app are off while the page has lost it; the banner says why.
        const offline = computed(() => !state.connected);
        const canStart = computed(() => !offline.value && active.value && !jobActive.value && Boolean(method.value) && Boolean(ui.game)
            && Boolean(complete.value) && !complete.value.tooLong && !complete.value.tooShort
            && seeds.value.ok && scopes.value.includes(ui.scope));
        const start = () => {
            if (!canStart.value) return;
            command("start", {
                scope: ui.scope,
                game_id: ui.game.id,
                algorithm: ui.method,
                start_date: complete.value.first,
                end_date: complete.value.last,
                ...seeds.value.values,
                winning_only: ui.winningOnly,
            });
        };

        const runningFacts = computed(() => jobFacts(state.job, {
            label: "Elapsed",
            value: duration((state.job.elapsed_ms ?? 0) / 1000) || "0 s",
        }));
        const resultFacts = computed(() => jobFacts(results.value, {
            label: "Time",
            value: duration((results.value.processing_ms ?? 0) / 1000),
        }));
        const jobProgress = computed(() => progress(state.job));
        const submission = computed(() => results.value?.submission ?? {});
        const lowerIsBetter = computed(() => !HIGHER_IS_BETTER.includes(results.value?.request?.algorithm));
        const viewUrl = (row) => {
            const request = results.value.request;
            return viewLink({ game: request.game_id, seed: row.seed, offset: row.offset, start: request.start_date, end: request.end_date });
        };
        // Seeds the site never stored have no page there.
        const viewable = computed(() => submission.value.state === "sent");

        const refusal = (...types) => (state.lastError && types.includes(state.lastErrorFor) ? state.lastError : "");
        const startRefusal = computed(() => (state.lastError && !PLACED_REFUSALS.includes(state.lastErrorFor) ? state.lastError : ""));
        const linkRefusal = computed(() => {
            const link = state.lastLink;
            if (!refusal("open_link") || !link?.isConnected) return null;
            const box = link.getBoundingClientRect();
            return { top: `${box.bottom + window.scrollY + 6}px`, left: `${Math.max(8, Math.min(box.left + window.scrollX, window.innerWidth - 300))}px` };
        });
        const dismissRefusal = () => {
            state.lastError = null;
        };

        // The chart: the best candidate first, then whichever row the user picks.
        const pickedKey = ref(null);
        const pickedRow = computed(() => {
            const rows = results.value?.rows ?? [];
            return rows.find((row) => `${row.seed}:${row.offset}` === pickedKey.value) ?? rows[0] ?? null;
        });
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

        const exportAs = (extension) => {
            const name = exportName(results.value, extension, today());
            if (extension === "csv") download(name, csvText(results.value), "text/csv;charset=utf-8");
            else download(name, jsonText(results.value), "application/json");
        };

        const showJobEnd = computed(() => !jobActive.value && !results.value && ["failed", "stopped", "unsent"].includes(jobState.value));

        // Quiet pings: whether the site still answers and the plan is unchanged.
        const canPing = computed(() => state.connected && state.auth?.present === true && settled.value && !jobActive.value);
        let sinceLastPing = 0;
        let lastFocusPing = 0;
        const tick = () => {
            if (!canPing.value) return;
            sinceLastPing += PING_OFFLINE;
            if (sinceLastPing >= (user.value.online === false ? PING_OFFLINE : PING_ONLINE)) {
                command("ping", {}, true);
                sinceLastPing = 0;
            }
        };
        const onReturn = () => {
            if (document.visibilityState === "hidden" || !canPing.value) return;
            if (Date.now() - lastFocusPing < FOCUS_PING_GAP_MS) return;
            lastFocusPing = Date.now();
            command("ping", {}, true);
        };
        watch(() => user.value?.online, (online, before) => {
            if (online === true && before === false && user.value.error && !user.value.pending) command("refresh_user", {}, true);
        });
        let pingTimer = null;
        onMounted(() => {
            connect();
            pingTimer = setInterval(tick, PING_OFFLINE * 1000);
            window.addEventListener("focus", onReturn);
            document.addEventListener("visibilitychange", onReturn);
        });
        onBeforeUnmount(() => {
            clearInterval(pingTimer);
            window.removeEventListener("focus", onReturn);
            document.removeEventListener("visibilitychange", onReturn);
        });

        const deleteToken = () => {
            ui.dialog = null;
            command("delete_token");
        };

        return {
            state, ui, command, followLink, fmt, longDate, deviceSummary, UPGRADE_URL, SOURCE_TEXT, DISCARD_TOOLTIP,
            jobState, jobActive, results, finishing, settled, active, accountClosed, premiumPlus, plan, username,
            cpuFallback, failedGpus, screen, tokenReason, view, connection, methods, method, scopes, games,
            chooseMethod, chooseGame, drawings, drawingsStep, drawingsForGame, chosen, summary, summaryBad,
            pickFirst, pickLast, clearRange, seeds, canStart, start, runningFacts, resultFacts, jobProgress,
            submission, lowerIsBetter, viewUrl, showJobEnd, deleteToken, noPlan, rulesReason, jobShown, publicNote,
            viewable, receipt, refusal, startRefusal, linkRefusal, dismissRefusal, pickedRow, chartable, chartValues,
            chartScore, pickRow, exportAs, fmt, offline,
        };
    },
    template: `
      <header class="top">
        <div class="top-inner">
          <div class="brand">
            <picture>
              <source srcset="brand/ombrix-logo-dark.svg" media="(prefers-color-scheme: dark)">
              <img src="brand/ombrix-logo-light.svg" alt="Ombrix" class="wordmark" width="122" height="27">
            </picture>
            <span v-if="state.hello" id="version" class="version">v{{ state.hello.version }}</span>
          </div>
          <span v-if="connection" id="conn" class="pill" :class="connection.tone" :title="connection.tip || null">
            <span class="dot" aria-hidden="true"></span>{{ connection.text }}
          </span>
          <nav class="top-menus" v-if="screen !== 'connecting'">
            <drop-menu v-if="screen !== 'update'" name="info">
              <template #button>Info</template>
              <template #default="{ close }">
                <button type="button" class="menu-item" @click="ui.dialog = 'devices'; close()">Devices</button>
                <button type="button" class="menu-item" @click="ui.dialog = 'logs'; close()">Logs</button>
              </template>
            </drop-menu>
            <drop-menu v-if="screen === 'home'" name="account">
              <template #button>
                <span class="avatar" aria-hidden="true">{{ username.charAt(0).toUpperCase() }}</span>
                <span id="account-name" class="account-name">{{ username }}</span>
                <span v-if="plan" id="plan" class="plan" :class="{ premium: premiumPlus }">{{ plan }}</span>
              </template>
              <template #default="{ close }">
                <div class="account-panel">
                  <div v-if="state.user?.name || state.user?.email" class="account-who">
                    <strong v-if="state.user?.name">{{ state.user.name }}</strong>
                    <span v-if="state.user?.email" class="muted">{{ state.user.email }}</span>
                  </div>
                  <div class="account-token">
                    <span class="label">Access token</span>
                    <code>{{ state.auth?.masked }}</code>
                    <span v-if="SOURCE_TEXT[state.auth?.source]" class="small muted">{{ SOURCE_TEXT[state.auth.source] }}</span>
                  </div>
                  <div class="account-actions">
                    <button type="button" :disabled="offline" @click="command('refresh_user'); close()">Refresh Token</button>
                    <button type="button" class="danger" @click="ui.dialog = 'delete-token'; close()">Delete Token</button>
                  </div>
                </div>
              </template>
            </drop-menu>
          </nav>
        </div>
      </header>

      <main class="column">
        <p v-if="screen === 'connecting'" class="connecting">Connecting to the app…</p>
        <p v-else-if="!state.connected" id="disconnected" class="banner" role="status">
          The page lost the Ombrix app, so the buttons that need it are off until it answers again. It reconnects by itself.
        </p>
        <update-screen v-if="screen === 'update'"></update-screen>
        <token-screen v-else-if="screen === 'token'" :reason="tokenReason"></token-screen>
        <template v-else>
          <section v-if="finishing" class="banner" id="update-banner">
            <p>
              This version of Ombrix must be updated<template v-if="state.update.minimum_version"> (version {{ state.update.minimum_version }} or later is required)</template>.
              <template v-if="jobActive">The job in progress finishes and sends its results first.</template>
              <template v-else>Close the results to continue to the update.</template>
            </p>
            <button v-if="!jobActive" type="button" :disabled="offline" :title="submission.retry ? DISCARD_TOOLTIP : null"
                    @click="command('new_job')">Continue{{ submission.retry ? " (discards these results)" : "" }}</button>
          </section>

          <section v-if="!active && !finishing && !jobActive" class="card account-card" id="account-card">
            <p v-if="!settled" class="muted">Checking your token…</p>
            <template v-else-if="state.user.error">
              <p class="bad">{{ state.user.error }}</p>
              <button type="button" :disabled="offline" @click="command('refresh_user')">Try again</button>
            </template>
            <p v-else-if="accountClosed">This account is closed on the site, so no job can start. The token itself is fine.</p>
            <template v-else-if="noPlan">
              <p class="bad">{{ rulesReason }}</p>
              <p class="muted small">
                <template v-if="state.user.tier">The site gives this account the plan “{{ state.user.tier }}”, which this version of Ombrix does not know.</template>
                <template v-else>The site names no plan for this account.</template>
              </p>
              <button type="button" :disabled="offline" @click="command('refresh_user')">Try again</button>
            </template>
          </section>

          <section v-if="cpuFallback && active" class="banner" id="cpu-banner">
            <p>
              <template v-if="state.devices.gpu_problem">{{ state.devices.gpu_problem }}.</template>
              <template v-else-if="failedGpus.length">No NVIDIA GPU of this computer passed its seed test ({{ failedGpus.map((d) => d.name).join(", ") }}).</template>
              <template v-else>No NVIDIA GPU was found.</template>
              Ombrix will run on your processor, which is much slower (a full search can take hours instead of seconds).
              <button type="button" class="link" @click="ui.dialog = 'devices'">See the devices.</button>
            </p>
          </section>

          <section v-if="view === 'running' && jobShown" class="card" id="running">
            <div class="card-head">
              <h1>Job in progress</h1>
              <span class="chip">{{ jobState }}</span>
            </div>
            <job-facts :facts="runningFacts"></job-facts>
            <p v-if="state.job.message" class="job-message">{{ state.job.message }}</p>
            <div class="progress" role="progressbar" aria-label="Job progress" aria-valuemin="0" aria-valuemax="100"
                 :aria-valuenow="Math.round(jobProgress.fraction * 100)">
              <span :style="{ width: (jobProgress.fraction * 100) + '%' }"></span>
            </div>
            <p id="progress-text" class="progress-text">{{ jobProgress.text }}</p>
            <device-usage v-if="jobState === 'running' && state.job.device_usage?.length" :usage="state.job.device_usage"></device-usage>
            <p v-if="state.job.devices?.length" class="muted small">Running on {{ deviceSummary(state.job.devices) }}</p>
            <div class="actions">
              <button type="button" id="stop" :disabled="offline || jobState === 'submitting'" @click="command('stop')">Stop</button>
              <span v-if="refusal('stop')" id="stop-refusal" class="bad refusal" role="alert">{{ refusal('stop') }}</span>
            </div>
          </section>

          <section v-else-if="view === 'results' && jobShown" class="card" id="results">
            <div class="card-head">
              <h1>Results</h1>
              <span class="chip" :class="{ good: jobState === 'done' && submission.state !== 'refused', bad: submission.state === 'refused' }">{{ submission.state === 'refused' ? 'refused' : jobState }}</span>
            </div>
            <job-facts :facts="resultFacts"></job-facts>
            <div v-if="receipt(submission).lines.length" id="submission" class="receipt" :class="receipt(submission).tone"
                 :role="receipt(submission).tone === 'bad' ? 'alert' : 'status'">
              <p v-for="(line, i) in receipt(submission).lines" :key="i">{{ line }}</p>
            </div>
            <div class="actions">
              <button v-if="submission.retry" type="button" class="primary" :disabled="offline" @click="command('retry_submit')">Retry</button>
              <span v-if="refusal('retry_submit')" id="retry-refusal" class="bad refusal" role="alert">{{ refusal('retry_submit') }}</span>
              <button v-if="!finishing" type="button" :disabled="offline" :class="{ primary: !submission.retry }" :title="submission.retry ? DISCARD_TOOLTIP : null"
                      @click="command('new_job')">Create a New Job{{ submission.retry ? " (discards these results)" : "" }}</button>
              <span v-if="refusal('new_job')" id="new-job-refusal" class="bad refusal" role="alert">{{ refusal('new_job') }}</span>
              <span v-if="!submission.hidden && results.rows.length" class="export">
                <button type="button" id="export-csv" @click="exportAs('csv')">Export CSV</button>
                <button type="button" id="export-json" @click="exportAs('json')">Export JSON</button>
              </span>
            </div>
            <section v-if="!submission.hidden && chartable" id="chart" class="chart" aria-labelledby="chart-title">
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
            <results-table v-if="!submission.hidden" :rows="results.rows" :columns="results.columns"
                           :lower-is-better="lowerIsBetter" :view-url="viewable ? viewUrl : null"
                           :picked="chartable ? pickedRow.seed + ':' + pickedRow.offset : null" @pick="pickRow"></results-table>
          </section>

          <section v-else-if="view === 'wizard' && active" class="card" id="wizard">
            <div class="card-head"><h1>Create a New Job</h1></div>
            <div v-if="showJobEnd" class="job-end">
              <p>{{ state.job.message }}</p>
              <div class="actions">
                <button v-if="state.job.resumable" type="button" class="primary" id="resume" :disabled="offline" @click="command('resume')">Resume</button>
                <button v-if="state.job.resumable" type="button" id="discard-search" :disabled="offline" @click="command('discard_search')">Discard</button>
                <button v-if="jobState === 'unsent'" type="button" class="primary" :disabled="offline" @click="command('retry_submit')">Retry</button>
                <button v-if="jobState === 'unsent'" type="button" :disabled="offline" @click="command('new_job')">Discard</button>
                <button v-else-if="!state.job.resumable" type="button" :disabled="offline" @click="command('new_job')">Dismiss</button>
                <span v-if="refusal('new_job', 'resume', 'discard_search', 'retry_submit')" class="bad refusal" role="alert">{{ refusal('new_job', 'resume', 'discard_search', 'retry_submit') }}</span>
              </div>
            </div>
            <kept-work :job="state.job" :busy="jobActive"></kept-work>
            <ol class="steps">
              <li class="step">
                <h2>Where to keep the seeds</h2>
                <div class="options two">
                  <label class="option" :class="{ locked: !scopes.includes('public') }" :title="publicNote || null">
                    <input type="radio" name="scope" value="public" v-model="ui.scope" :disabled="!scopes.includes('public')">
                    <span class="option-text">
                      <span class="option-name">Public</span>
                      <span class="option-desc">The best seeds you discover are automatically shared publicly with the Varnley community.</span>
                      <span v-if="publicNote" id="public-note" class="option-note">{{ publicNote }}</span>
                    </span>
                  </label>
                  <label class="option" :class="{ locked: !scopes.includes('private') }">
                    <input type="radio" name="scope" value="private" v-model="ui.scope" :disabled="!scopes.includes('private')">
                    <span class="option-text">
                      <span class="option-name">Private <span v-if="!premiumPlus" class="tag">Premium Plus</span></span>
                      <span class="option-desc">Your seeds are kept private and only available to you.</span>
                    </span>
                  </label>
                </div>
                <a v-if="!premiumPlus" class="upgrade" :href="UPGRADE_URL" target="_blank" rel="noopener" @click="followLink">Upgrade to Premium Plus</a>
              </li>

              <li class="step">
                <h2>Game</h2>
                <p v-if="state.games?.pending && !games.length" class="muted">Fetching the games…</p>
                <div v-if="state.games?.error" class="inline-error">
                  <span class="bad">{{ state.games.error }}</span>
                  <button type="button" :disabled="offline" @click="command('refresh_games')">Try again</button>
                </div>
                <game-dropdown :games="games" :selected="ui.game" :disabled="offline || !games.length" @select="chooseGame"></game-dropdown>
              </li>

              <li class="step">
                <h2>Method</h2>
                <div class="options">
                  <label v-for="m in methods" :key="m.id" class="option" :class="{ locked: !m.allowed }" :title="m.reason || null">
                    <input type="radio" name="method" :value="m.id" :checked="ui.method === m.id" :disabled="!m.allowed" @change="chooseMethod(m)">
                    <span class="option-text">
                      <span class="option-name">{{ m.name }} <span v-if="!m.allowed && !premiumPlus" class="tag">Premium Plus</span></span>
                      <span class="option-desc">{{ m.description }}</span>
                    </span>
                  </label>
                </div>
              </li>

              <li class="step drawings-step" :class="{ disabled: !ui.game }">
                <h2>Drawings</h2>
                <p class="help">Choose which drawings will be analyzed and calculated:
                  <span class="side-by-side">the first one on the left, the last one on the right.</span>
                  <span class="stacked">the first one in the upper calendar, the last one in the lower.</span>
                  Every drawing between them is included.</p>
                <p v-if="drawingsStep === 'no-game'" class="muted">Pick a game first.</p>
                <p v-else-if="drawingsStep === 'fetching'" class="muted">Fetching the drawings…</p>
                <p v-else-if="drawingsStep === 'error'" class="bad">{{ drawingsForGame.error }}</p>
                <p v-else-if="drawingsStep === 'empty'" class="muted">This game has no drawings on record.</p>
                <template v-else>
                  <div class="calendars">
                    <drawing-calendar name="first-drawing" label="First drawing" :drawings="drawings" :picked="ui.range.first"
                                      :start="ui.range.first" :end="ui.range.last" @pick="pickFirst"></drawing-calendar>
                    <drawing-calendar name="last-drawing" label="Last drawing" :drawings="drawings" :picked="ui.range.last"
                                      :start="ui.range.first" :end="ui.range.last" :min="ui.range.first" @pick="pickLast"></drawing-calendar>
                  </div>
                  <p v-if="summary" id="selection" class="summary" :class="{ bad: summaryBad }">{{ summary }}</p>
                  <p class="help">
                    <template v-if="!chosen">Choose the first drawing. </template>
                    <template v-else-if="chosen.partial">Now choose the last drawing. </template>
                    Drawings on record: {{ longDate(drawings[0].draw_date) }} to {{ longDate(drawings[drawings.length - 1].draw_date) }}.
                    <button v-if="ui.range.first || ui.range.last" type="button" class="link" @click="clearRange">Clear</button>
                  </p>
                </template>
              </li>

              <li class="step">
                <h2>Seeds</h2>
                <div class="seed-fields">
                  <label class="field"><span>Seed Start</span><input id="seed-start" v-model="ui.seeds.start" inputmode="numeric" autocomplete="off" spellcheck="false"></label>
                  <label class="field"><span>Seed End</span><input id="seed-end" v-model="ui.seeds.end" inputmode="numeric" autocomplete="off" spellcheck="false"></label>
                  <label class="field"><span>Max Offset</span><input id="max-offset" v-model="ui.seeds.offset" inputmode="numeric" autocomplete="off" spellcheck="false"></label>
                </div>
                <label class="check">
                  <input type="checkbox" v-model="ui.winningOnly">
                  <span class="option-text">
                    <span class="option-name">Winning seeds only</span>
                    <span class="option-desc">Only keep seeds that predicted at least one drawing exactly.</span>
                  </span>
                </label>
                <p id="seed-check" :class="seeds.ok ? 'muted' : 'bad'">{{ seeds.text }}</p>
              </li>

              <li class="step">
                <h2>Start</h2>
                <div class="start-row">
                  <button type="button" id="start" class="primary" :disabled="!canStart" @click="start">Start</button>
                  <span v-if="startRefusal" id="last-error" class="bad">{{ startRefusal }}</span>
                </div>
              </li>
            </ol>
          </section>
        </template>
      </main>
      <div v-if="linkRefusal" id="link-refusal" class="link-refusal" role="alert" :style="linkRefusal">
        <span>{{ state.lastError }}</span>
        <button type="button" class="icon-button" aria-label="Close" @click="dismissRefusal">×</button>
      </div>

      <modal-dialog v-if="ui.dialog === 'devices'" name="devices-dialog" title="Devices" @close="ui.dialog = null">
        <device-list :info="state.devices" :usage="state.job?.device_usage ?? []"></device-list>
      </modal-dialog>
      <modal-dialog v-if="ui.dialog === 'logs'" name="logs-dialog" title="Logs" @close="ui.dialog = null">
        <log-view :lines="state.log"></log-view>
      </modal-dialog>
      <modal-dialog v-if="ui.dialog === 'delete-token'" name="delete-dialog" title="Delete this token?" narrow @close="ui.dialog = null">
        <p>The token <code>{{ state.auth?.masked }}</code> will be deleted from this computer and you will be logged out of the account.</p>
        <p v-if="jobActive">The job that is running will be stopped and discarded.</p>
        <p v-else-if="results">The results on the screen will be discarded.</p>
        <div class="actions end">
          <button type="button" @click="ui.dialog = null">Cancel</button>
          <button type="button" class="danger-solid" :disabled="offline" @click="deleteToken">Delete Token</button>
        </div>
      </modal-dialog>`,
};

createApp(Root).mount("#app");
