// The screen shown when the site no longer accepts this version.
import { state, command } from "../feed.js";

const { ref, computed, watch } = Vue;

export const UpdateScreen = {
    setup() {
        const asked = ref(false);
        const update = computed(() => state.update ?? {});
        const checking = computed(() => asked.value || state.user?.pending === true);
        const canCheck = computed(() => state.connected && state.auth?.present === true && !checking.value);
        const userError = computed(() => (state.user && !state.user.pending ? state.user.error : null));
        // Every user message is a new object, so this sees each answer, even an unchanged one.
        watch(() => state.user, (user) => {
            if (user && !user.pending) asked.value = false;
        });
        watch(() => state.connected, (connected) => {
            if (!connected) asked.value = false;
        });
        const checkAgain = () => {
            if (!canCheck.value) return;
            asked.value = true;
            command("refresh_user");
        };
        const download = (event) => {
            if (state.hello?.mode !== "webview") return;
            event.preventDefault();
            command("open_update");
        };
        return { state, update, checking, canCheck, userError, checkAgain, download };
    },
    template: `
      <section class="alert-card" aria-labelledby="update-title">
        <div class="alert-icon" aria-hidden="true">
          <svg viewBox="0 0 24 24"><path d="M12 4v11M7 10l5 5 5-5M5 20h14"/></svg>
        </div>
        <div class="alert-body">
          <h1 id="update-title">Update Ombrix</h1>
          <p>This version of Ombrix can no longer be used.</p>
          <p v-if="update.minimum_version">Version <strong>{{ update.minimum_version }}</strong> or later is required.</p>
          <p v-else>A newer version is required.</p>
          <div v-if="update.message" class="site-message">{{ update.message }}</div>
          <p class="muted">Installed now: version {{ state.hello?.version }}</p>
          <div class="actions">
            <a v-if="update.url" class="button primary" :href="update.url" target="_blank" rel="noopener"
               @click="download">Download the update</a>
            <button type="button" :disabled="!canCheck" @click="checkAgain">{{ checking ? "Checking…" : "Check again" }}</button>
          </div>
          <p v-if="userError" class="bad">{{ userError }}</p>
          <p v-if="state.lastError" class="bad">{{ state.lastError }}</p>
        </div>
      </section>`,
};
