// The page's root: picks the screen from the app's state, places the home screen's view and the
// dialogs, and keeps the quiet pings going. Everything it shows comes from feed.js; every
// action it takes is a command.
import { state, connect, command } from "./feed.js";
import {
    user, jobActive, results, finishing, updateRequired, settled, tokenUnusable, active, offline,
} from "./session.js";
import { TopBar } from "./components/top_bar.js";
import { Disconnected, Notices } from "./components/notices.js";
import { KeptNotices, UnsentKept } from "./components/kept_work.js";
import { RunningView } from "./components/running_view.js";
import { ResultsView } from "./components/results_view.js";
import { Wizard } from "./components/wizard.js";
import { TokenScreen } from "./components/token.js";
import { UpdateScreen } from "./components/update.js";
import { ModalDialog } from "./components/modal.js";
import { LogView } from "./components/log.js";
import { DeviceList } from "./components/devices.js";

const { createApp, ref, computed, watch, onMounted, onBeforeUnmount } = Vue;

const PING_ONLINE = 60;
const PING_OFFLINE = 15;
const FOCUS_PING_GAP_MS = 5000;

const TOKEN_REASONS = {
    invalid: "The site does not know this token. Check that it was copied whole, or generate a new one under Ombrix → Access Tokens and paste it here.",
    inactive: "This token was deleted on the site. Generate a new one under Ombrix → Access Tokens and paste it here.",
    refused: "Generate a new one under Ombrix → Access Tokens and paste it here.",
};

const Root = {
    components: { TopBar, Disconnected, Notices, KeptNotices, UnsentKept, RunningView, ResultsView, Wizard, TokenScreen, UpdateScreen, ModalDialog, LogView, DeviceList },
    setup() {
        const dialog = ref(null);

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
        // The job's own account check leaves the user pending; the job keeps its view meanwhile.
        const jobShown = computed(() => active.value || finishing.value || jobActive.value || !settled.value);
        const view = computed(() => {
            if (jobActive.value) return "running";
            if (results.value) return "results";
            return "wizard";
        });
        watch(screen, (now) => {
            if (now !== "home" && dialog.value === "delete-token") dialog.value = null;
        });

        // In the app window a refused link shows under the link that was clicked.
        const linkRefusal = computed(() => {
            const link = state.lastLink;
            if (!state.lastError || state.lastErrorFor !== "open_link" || !link?.isConnected) return null;
            const box = link.getBoundingClientRect();
            return { top: `${box.bottom + window.scrollY + 6}px`, left: `${Math.max(8, Math.min(box.left + window.scrollX, window.innerWidth - 300))}px` };
        });
        const dismissRefusal = () => {
            state.lastError = null;
        };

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
            dialog.value = null;
            command("delete_token");
        };

        return {
            state, dialog, screen, tokenReason, jobShown, view, active, finishing, jobActive, results, offline,
            linkRefusal, dismissRefusal, deleteToken,
        };
    },
    template: `
      <top-bar :screen="screen" @open="dialog = $event"></top-bar>
      <main class="column">
        <p v-if="screen === 'connecting'" class="connecting">Connecting to the app…</p>
        <disconnected></disconnected>
        <update-screen v-if="screen === 'update'"></update-screen>
        <token-screen v-else-if="screen === 'token'" :reason="tokenReason"></token-screen>
        <template v-else-if="screen === 'home'">
          <notices @open="dialog = $event"></notices>
          <kept-notices></kept-notices>
          <unsent-kept v-if="jobShown"></unsent-kept>
          <running-view v-if="view === 'running' && jobShown"></running-view>
          <results-view v-else-if="view === 'results' && jobShown"></results-view>
          <wizard v-else-if="view === 'wizard' && active"></wizard>
        </template>
      </main>
      <div v-if="linkRefusal" id="link-refusal" class="link-refusal" role="alert" :style="linkRefusal">
        <span>{{ state.lastError }}</span>
        <button type="button" class="icon-button" aria-label="Close" @click="dismissRefusal">×</button>
      </div>

      <modal-dialog v-if="dialog === 'devices'" name="devices-dialog" title="Devices" @close="dialog = null">
        <device-list :info="state.devices" :usage="state.job?.device_usage ?? []"></device-list>
      </modal-dialog>
      <modal-dialog v-if="dialog === 'logs'" name="logs-dialog" title="Logs" @close="dialog = null">
        <log-view :lines="state.log"></log-view>
      </modal-dialog>
      <modal-dialog v-if="dialog === 'delete-token'" name="delete-dialog" title="Delete this token?" narrow @close="dialog = null">
        <p>The token <code>{{ state.auth?.masked }}</code> will be deleted from this computer and you will be logged out of the account.</p>
        <p v-if="jobActive">The job that is running will be stopped and discarded.</p>
        <p v-else-if="results">The results on the screen will be discarded.</p>
        <div class="actions end">
          <button type="button" @click="dialog = null">Cancel</button>
          <button type="button" class="danger-solid" :disabled="offline" @click="deleteToken">Delete Token</button>
        </div>
      </modal-dialog>`,
};

createApp(Root).mount("#app");
