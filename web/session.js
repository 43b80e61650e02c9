// What every screen derives from the app's state: the account, the job and the results, and
// whether the page still has the app. Computed once here, read by the screens and components.
import { state } from "./feed.js";

const { computed } = Vue;

export const ACTIVE_STATES = ["checking", "running", "recomputing", "submitting"];

export const TIERS = { free: "Free", premium: "Premium", premium_plus: "Premium Plus" };

export const DISCARD_TOOLTIP = "The results and their unsent payload are discarded";

export const user = computed(() => state.user);
export const jobState = computed(() => state.job?.state ?? "idle");
export const jobActive = computed(() => ACTIVE_STATES.includes(jobState.value));
export const results = computed(() => (state.results?.present === true ? state.results : null));
export const updateRequired = computed(() => state.update?.required === true);
export const finishing = computed(() => updateRequired.value && (jobActive.value || results.value !== null));
export const settled = computed(() => Boolean(user.value) && !user.value.pending);
// A token the site answered with 401 is as unusable as one it says is deleted.
export const tokenUnusable = computed(() => settled.value
    && ((Boolean(user.value.token_status) && user.value.token_status !== "active") || user.value.token_refused === true));
export const active = computed(() => settled.value && !updateRequired.value
    && user.value.token_status === "active" && Object.hasOwn(TIERS, user.value.tier ?? ""));
export const accountClosed = computed(() => settled.value && user.value.token_status === "active" && user.value.tier === "inactive");
export const premiumPlus = computed(() => active.value && user.value.tier === "premium_plus");
export const plan = computed(() => (active.value ? TIERS[user.value.tier] : ""));
export const username = computed(() => user.value?.name || user.value?.email || "Account");
// Buttons that need the app are off while the page has lost it; the banner says why.
export const offline = computed(() => !state.connected);
export const submission = computed(() => results.value?.submission ?? {});
// Results that exist only on this computer: Create a New Job asks before it drops them.
export const unsentResults = computed(() => Boolean(results.value) && ["failed", "refused"].includes(submission.value.state)
    && (submission.value.retry === true || results.value.rows?.length > 0 || submission.value.sent > 0));

// A refusal shows beside the button whose command it answers.
export const refusal = (...types) => (state.lastError && types.includes(state.lastErrorFor) ? state.lastError : "");
