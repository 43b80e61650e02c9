// The screen that asks for an access token, with the reason the last one failed.
import { state, command, followLink } from "../feed.js";
import { SITE_URL } from "../format.js";
import { attemptText } from "../job_text.js";

const { ref, computed, onMounted } = Vue;

export const ACCESS_TOKENS_URL = `${SITE_URL}#access-tokens`;

export function validToken(text) {
    return /^om_[0-9a-fA-F]{64}$/.test(text.trim());
}

export const TokenScreen = {
    props: { reason: { type: String, default: "" } },
    setup() {
        const text = ref("");
        const field = ref(null);
        const pending = computed(() => state.user?.pending === true);
        const valid = computed(() => validToken(text.value));
        const showHint = computed(() => text.value.trim() !== "" && !valid.value);
        const submit = () => {
            if (!valid.value || pending.value) return;
            command("set_token", { token: text.value.trim() });
            text.value = "";
        };
        onMounted(() => field.value?.focus());
        return { state, text, field, pending, valid, showHint, submit, followLink, ACCESS_TOKENS_URL, attemptText };
    },
    template: `
      <section class="alert-card" aria-labelledby="token-title">
        <div class="alert-icon" aria-hidden="true">
          <svg viewBox="0 0 24 24"><circle cx="7.5" cy="16.5" r="4.5"/><path d="M10.7 13.3L20 4M16.5 7.5l2.5 2.5M14 10l2 2"/></svg>
        </div>
        <div class="alert-body">
          <h1 id="token-title">Your access token</h1>
          <p v-if="reason" class="bad">{{ reason }}</p>
          <p v-else>Ombrix needs an access token to work with your Varnley account. Generate one on the site and paste it here.</p>
          <form class="token-form" @submit.prevent="submit">
            <input id="token" ref="field" v-model="text" type="text" placeholder="om_…" autocomplete="off"
                   spellcheck="false" autocapitalize="off" aria-label="Access token" :disabled="pending">
            <button type="submit" class="primary" :disabled="pending || !valid || !state.connected">{{ pending ? "Checking…" : "Continue" }}</button>
          </form>
          <p v-if="pending && state.user?.attempt" id="token-attempt" class="small muted">{{ attemptText(state.user.attempt) }}</p>
          <p v-if="showHint" id="token-hint" class="hint bad">An access token is "om_" followed by 64 hex characters.</p>
          <p v-else-if="state.user?.error && !reason.includes(state.user.error)" id="token-hint" class="hint bad">{{ state.user.error }}</p>
          <p class="small">
            <a :href="ACCESS_TOKENS_URL" target="_blank" rel="noopener" @click="followLink">Where do I get a token?</a>
            The token is kept on this computer only.
          </p>
        </div>
      </section>`,
};
