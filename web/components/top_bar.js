// The header of every screen: the wordmark and version, whether the app and the site answer,
// and the Info and account menus.
import { state, command } from "../feed.js";
import { username, plan, premiumPlus, offline } from "../session.js";
import { DropMenu } from "./menu.js";

const { computed } = Vue;

const SOURCE_TEXT = {
    cli: "From the command line, for this run",
    env: "From the environment, for this run",
    file: "Saved on this computer",
    page: "For this run only: it could not be saved",
};

export const TopBar = {
    components: { DropMenu },
    props: { screen: String },
    emits: ["open"],
    setup() {
        const connection = computed(() => {
            if (!state.auth) return null;
            if (!state.connected && state.refused) {
                return { text: "Connection refused", tone: "bad", tip: "Ombrix was restarted: open the address it printed when it started." };
            }
            if (!state.connected) {
                return { text: "App disconnected", tone: "bad", tip: "The page lost the Ombrix app: the program may have closed. Start it again and the page reconnects by itself." };
            }
            const user = state.user;
            if (!state.auth.present || !user) return null;
            if (user.attempt?.next_at || state.job?.site_attempt?.next_at) {
                return { text: "Site not answering", tone: "bad", tip: "The Varnley site did not answer the last try. Ombrix tries again." };
            }
            if (user.online === true) return { text: "Online", tone: "good", tip: "The Varnley site answered the last check." };
            if (user.online === false) {
                return { text: "Offline", tone: "bad", tip: "The Varnley site could not be reached. Ombrix keeps trying." };
            }
            if (user.pending) return { text: "Checking…", tone: "neutral", tip: "" };
            return null;
        });
        return { state, command, connection, username, plan, premiumPlus, offline, SOURCE_TEXT };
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
                <button type="button" class="menu-item" @click="$emit('open', 'devices'); close()">Devices</button>
                <button type="button" class="menu-item" @click="$emit('open', 'logs'); close()">Logs</button>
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
                    <button type="button" class="danger" @click="$emit('open', 'delete-token'); close()">Delete Token</button>
                  </div>
                </div>
              </template>
            </drop-menu>
          </nav>
        </div>
      </header>`,
};
