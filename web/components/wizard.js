// The job wizard: where the seeds go, the game, the method, the drawings, the seeds and Start.
// Its choices live in this module, so they outlive the wizard while a job runs.
import { state, command, followLink } from "../feed.js";
import { fmt, longDate, UPGRADE_URL } from "../format.js";
import { selection, selectionSummary, seedCheck, MAX_SEED } from "../job_text.js";
import { estimate } from "../estimate.js";
import { active, premiumPlus, jobActive, jobState, offline, results, refusal } from "../session.js";
import { GameDropdown } from "./dropdown.js";
import { DrawingCalendar } from "./calendar.js";
import { KeptSearch } from "./kept_work.js";
import { ReceiptBox } from "./receipt.js";
import { DiscardDialog, askBeforeDiscarding } from "./discard_dialog.js";

const { reactive, computed, watch } = Vue;

// Commands whose refusals show beside their own buttons; the rest show beside Start.
const PLACED_REFUSALS = ["stop", "retry_submit", "new_job", "resume", "discard_search", "open_link", "open_update", "values",
    "retry_unsent", "discard_unsent", "keep_unsent"];

export const choices = reactive({
    scope: "public",
    game: null,
    method: null,
    range: { first: null, last: null },
    seeds: { start: "0", end: String(MAX_SEED), offset: "0" },
    winningOnly: false,
    // The hello of the app run that was asked for the chosen game's drawings: a restarted app
    // knows nothing of them, so the page asks again.
    askedOf: null,
});

const methods = computed(() => state.rules?.methods ?? []);
const method = computed(() => methods.value.find((m) => m.id === choices.method) ?? null);
const scopes = computed(() => method.value?.scopes ?? []);
const games = computed(() => state.games?.games ?? []);
const keptSearch = computed(() => Boolean(state.job?.interrupted || state.job?.resumable));

watch(methods, (list) => {
    if (!list.some((m) => m.id === choices.method && m.allowed)) choices.method = list.find((m) => m.allowed)?.id ?? null;
}, { immediate: true });
watch(() => scopes.value.join(","), () => {
    if (!scopes.value.includes(choices.scope)) choices.scope = scopes.value[0] ?? "public";
}, { immediate: true });

function clearRange() {
    choices.range = { first: null, last: null };
}
watch(games, (list) => {
    if (choices.game && list.length && !list.some((game) => game.id === choices.game.id)) {
        choices.game = null;
        clearRange();
    }
});

function askDrawings() {
    choices.askedOf = state.hello;
    command("select_game", { game_id: choices.game.id }, true);
}
const drawingsForGame = computed(() => (state.drawings && choices.game && state.drawings.game_id === choices.game.id ? state.drawings : null));
// After a restart of the app the chosen game's drawings are asked for again, once per run.
watch(() => [state.connected, active.value, state.hello, drawingsForGame.value, games.value], () => {
    if (!choices.game || !state.connected || !active.value || drawingsForGame.value) return;
    if (choices.askedOf === state.hello || !games.value.some((game) => game.id === choices.game.id)) return;
    askDrawings();
});

export const Wizard = {
    components: { GameDropdown, DrawingCalendar, KeptSearch, ReceiptBox, DiscardDialog },
    setup() {
        const ui = choices;
        const publicNote = computed(() => (premiumPlus.value && method.value && !scopes.value.includes("public")
            ? `${method.value.name} seeds are kept privately, so Public is not offered for it.` : ""));
        const chooseMethod = (m) => {
            if (m.allowed) ui.method = m.id;
        };
        const chooseGame = (game) => {
            ui.game = game;
            clearRange();
            ui.askedOf = state.hello;
            command("select_game", { game_id: game.id });
        };
        const drawings = computed(() => (drawingsForGame.value && !drawingsForGame.value.pending ? drawingsForGame.value.drawings ?? [] : []));
        const drawingsStep = computed(() => {
            if (!ui.game) return "no-game";
            if (!drawingsForGame.value) return ui.askedOf === state.hello && state.connected ? "fetching" : "lost";
            if (drawingsForGame.value.pending) return "fetching";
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
        const time = computed(() => (seeds.value.ok && method.value ? estimate(seeds.value.pairs, method.value, complete.value?.count) : null));

        // Why Start is off, in the order a user meets the steps; empty when it may start.
        const blocker = computed(() => {
            if (offline.value) return "The page lost the app; Start comes back with it.";
            if (!active.value) return "No job can start until the account is checked.";
            if (jobActive.value) return "A job is running.";
            if (keptSearch.value) return "Resume or discard the kept search above first.";
            if (!method.value) return "Choose a method.";
            if (!ui.game) return "Choose a game.";
            if (drawingsStep.value === "fetching") return "Waiting for the game's drawings.";
            if (drawingsStep.value !== "calendars") return "Choose a game with drawings.";
            if (!complete.value) return chosen.value ? "Choose the last drawing." : "Choose the first and the last drawing.";
            if (summaryBad.value) return "Change the drawings: see the note under the calendars.";
            if (!seeds.value.ok) return `${seeds.value.text}.`;
            if (!scopes.value.includes(ui.scope)) return `${method.value.name} seeds are kept privately; choose Private.`;
            return "";
        });
        const canStart = computed(() => !blocker.value);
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
        const startRefusal = computed(() => (state.lastError && !PLACED_REFUSALS.includes(state.lastErrorFor) ? state.lastError : ""));
        // Kept results sent again have no results view: what the site did shows here.
        const keptReceipt = computed(() => (jobActive.value ? null : state.job?.kept_receipt ?? null));
        // Results sent again and refused again exist only here: discarding them is asked first.
        const { confirming, close: discardAsked, discard } = askBeforeDiscarding(computed(() => true));
        const showJobEnd = computed(() => !jobActive.value && !results.value && !state.job?.resumable
            && (["failed", "stopped", "unsent"].includes(jobState.value) || Boolean(keptReceipt.value)));

        return {
            state, command, followLink, fmt, longDate, UPGRADE_URL, ui, methods, method, scopes, games, publicNote,
            chooseMethod, chooseGame, drawings, drawingsStep, drawingsForGame, chosen, summary, summaryBad, pickFirst,
            pickLast, clearRange, seeds, time, blocker, canStart, start, startRefusal, showJobEnd, keptReceipt, confirming, discardAsked, discard, offline, premiumPlus,
            jobState, jobActive, refusal, askDrawings,
        };
    },
    template: `
      <section class="card" id="wizard">
        <div class="card-head"><h1>Create a New Job</h1></div>
        <div v-if="showJobEnd" id="job-end" class="job-end">
          <div v-if="keptReceipt">
            <p>The kept results of {{ state.job.game_name }}, {{ state.job.request.method }},
              {{ longDate(state.job.request.start_date) }} to {{ longDate(state.job.request.end_date) }}:</p>
            <receipt-box id="kept-receipt" :submission="keptReceipt"></receipt-box>
          </div>
          <p v-else>{{ state.job.message }}</p>
          <div class="actions">
            <button v-if="jobState === 'unsent'" type="button" class="primary" :disabled="offline" @click="command('retry_submit')">Retry</button>
            <button v-if="jobState === 'unsent'" type="button" :disabled="offline" @click="discardAsked">Discard</button>
            <button v-else type="button" :disabled="offline" @click="command('new_job')">Dismiss</button>
            <span v-if="refusal('new_job', 'retry_submit')" class="bad refusal" role="alert">{{ refusal('new_job', 'retry_submit') }}</span>
          </div>
          <discard-dialog v-if="confirming" @keep="confirming = false" @discard="discard"></discard-dialog>
        </div>
        <kept-search :job="state.job" :busy="jobActive || offline"></kept-search>
        <ol class="steps">
          <li class="step" data-step="1">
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

          <li class="step" data-step="2">
            <h2>Game</h2>
            <p v-if="state.games?.pending && !games.length" class="muted">Fetching the games…</p>
            <div v-if="state.games?.error" class="inline-error">
              <span class="bad">{{ state.games.error }}</span>
              <button type="button" :disabled="offline" @click="command('refresh_games')">Try again</button>
            </div>
            <game-dropdown :games="games" :selected="ui.game" :disabled="offline || !games.length" @select="chooseGame"></game-dropdown>
          </li>

          <li class="step" data-step="3">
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

          <li class="step drawings-step" data-step="4" :class="{ disabled: !ui.game }">
            <div class="drawings-frame">
              <h2>Drawings</h2>
              <p class="help">Choose which drawings will be analyzed and calculated:
                <span class="side-by-side">the first one on the left, the last one on the right.</span>
                <span class="stacked">the first one in the upper calendar, the last one in the lower.</span>
                Every drawing between them is included.</p>
              <p v-if="drawingsStep === 'no-game'" class="muted">Pick a game first.</p>
              <p v-else-if="drawingsStep === 'fetching'" class="muted">Fetching the drawings…</p>
              <p v-else-if="drawingsStep === 'lost'" id="drawings-lost" class="bad">The app no longer has this game's drawings.
                <button type="button" class="link" :disabled="offline" @click="askDrawings">Fetch them again</button></p>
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
            </div>
          </li>

          <li class="step" data-step="5">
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
            <p v-if="time" id="estimate" :class="time.long ? 'warn-text' : 'muted'" :title="time.tip || null">{{ time.text }}</p>
          </li>

          <li class="step" data-step="6">
            <h2>Start</h2>
            <div class="start-row">
              <button type="button" id="start" class="primary" :disabled="!canStart" :aria-describedby="blocker ? 'start-blocker' : null" @click="start">Start</button>
              <span v-if="startRefusal" id="last-error" class="bad">{{ startRefusal }}</span>
              <span v-else-if="blocker" id="start-blocker" class="muted">{{ blocker }}</span>
            </div>
          </li>
        </ol>
      </section>`,
};
