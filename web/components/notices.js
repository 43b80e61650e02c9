// What stands above the home screen's view: the lost app, a message the page could not read, the
// update demanded, the account that cannot run jobs, and the processor fallback.
import { state, command, followLink } from "../feed.js";
import { SITE_URL } from "../format.js";
import { attemptText } from "../job_text.js";
import {
    active, finishing, jobActive, settled, accountClosed, offline, submission, unsentResults, DISCARD_TOOLTIP, TIERS,
} from "../session.js";
import { DiscardDialog, askBeforeDiscarding } from "./discard_dialog.js";

const { computed } = Vue;

export const Disconnected = {
    setup() {
        const inWindow = computed(() => state.hello?.mode === "webview");
        return { state, inWindow };
    },
    template: `
      <div v-if="state.auth && !state.connected && state.refused" id="disconnected" class="banner bad-banner refused" role="alert">
        <p><strong>Ombrix refuses this page's connection: the program was restarted.</strong> This page still holds the
          access key of its earlier run, so it cannot reconnect by itself. Open the address Ombrix printed when it
          started, with its new key; until then the buttons that need the app are off.</p>
        <p class="small">The program answered: “{{ state.refused }}”</p>
      </div>
      <div v-else-if="state.auth && !state.connected" id="disconnected" class="banner" role="status">
        <p><strong>The page lost the Ombrix app.</strong> The program may have closed, or it is busy starting again.
          This page reconnects by itself once it runs; until then the buttons that need it are off.</p>
        <p class="small">To start it again, open Ombrix from the applications menu, or run <code>ombrix{{ inWindow ? "" : " --host" }}</code>
          in a terminal, on this computer.</p>
      </div>
      <div v-if="state.pageError" id="page-error" class="banner bad-banner" role="alert">
        <p><strong>{{ state.pageError }}</strong> What the page shows may be out of date: reload it. The Logs have the details.</p>
      </div>`,
};

export const Notices = {
    components: { DiscardDialog },
    emits: ["open"],
    setup() {
        const cpuFallback = computed(() => state.devices?.cpu_fallback === true);
        const failedGpus = computed(() => (state.devices?.devices ?? []).filter((device) => device.kind === "gpu" && !device.compatible));
        // An active token whose account has no plan this version knows: the rules say why.
        const noPlan = computed(() => settled.value && !state.user.error && state.user.token_status === "active"
            && !Object.hasOwn(TIERS, state.user.tier ?? "") && state.user.tier !== "inactive");
        const rulesReason = computed(() => state.rules?.methods?.find((m) => m.reason)?.reason ?? "");
        const discards = computed(() => unsentResults.value && !submission.value.kept_for_update);
        const { confirming, close: proceed, discard } = askBeforeDiscarding(discards);
        return {
            state, command, followLink, SITE_URL, active, finishing, jobActive, settled, accountClosed, offline, submission,
            DISCARD_TOOLTIP, attemptText, cpuFallback, failedGpus, noPlan, rulesReason, discards, confirming, proceed, discard,
        };
    },
    template: `
      <section v-if="finishing" class="banner" id="update-banner">
        <p>
          This version of Ombrix must be updated<template v-if="state.update.minimum_version"> (version {{ state.update.minimum_version }} or later is required)</template>.
          <template v-if="jobActive">The job in progress finishes first. If the site takes its results only from the new version, they are kept on this computer and offered again after the update.</template>
          <template v-else-if="submission.kept_for_update">Its results are kept on this computer and offered again once Ombrix is updated. Close them to continue to the update.</template>
          <template v-else>Close the results to continue to the update.</template>
        </p>
        <button v-if="!jobActive" type="button" :disabled="offline" :title="discards ? DISCARD_TOOLTIP : null"
                @click="proceed">Continue{{ discards ? " (discards these results)" : "" }}</button>
      </section>

      <section v-if="!active && !finishing && !jobActive" class="card account-card" id="account-card">
        <template v-if="!settled">
          <p class="muted">Checking your token…</p>
          <p v-if="state.user?.attempt" id="check-attempt" class="small muted">{{ attemptText(state.user.attempt) }}</p>
        </template>
        <template v-else-if="state.user.error">
          <p class="bad">{{ state.user.error }}</p>
          <button type="button" :disabled="offline" @click="command('refresh_user')">Try again</button>
        </template>
        <template v-else-if="accountClosed">
          <p>This account is closed on the site, so no job can start. The token itself is fine.</p>
          <p class="muted small">Open the account on the site to reopen it or choose a plan, then check again.</p>
          <div class="actions">
            <a class="button" :href="SITE_URL" target="_blank" rel="noopener" @click="followLink">Open the site</a>
            <button type="button" :disabled="offline" @click="command('refresh_user')">Check again</button>
          </div>
        </template>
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
          <button type="button" class="link" @click="$emit('open', 'devices')">See the devices.</button>
        </p>
      </section>
      <discard-dialog v-if="confirming" @keep="confirming = false" @discard="discard"></discard-dialog>`,
};
