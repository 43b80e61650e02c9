// Closing results the site has not stored drops them for good, so the page asks first.
import { command } from "../feed.js";
import { offline } from "../session.js";
import { ModalDialog } from "./modal.js";

const { ref } = Vue;

// `discards` (a computed) says whether closing now would drop unsent results: then `close` asks,
// and `discard` is the answer that sends the command (`type`).
export function askBeforeDiscarding(discards, type = "new_job") {
    const confirming = ref(false);
    const close = () => {
        if (discards.value) confirming.value = true;
        else command(type);
    };
    const discard = () => {
        confirming.value = false;
        command(type);
    };
    return { confirming, close, discard };
}

export const DiscardDialog = {
    components: { ModalDialog },
    emits: ["keep", "discard", "export"],
    // `maybeStored`: a send of them began and its answer was never seen.
    props: { canExport: Boolean, maybeStored: Boolean },
    setup() {
        return { offline };
    },
    template: `
      <modal-dialog name="discard-dialog" title="Discard these results?" narrow @close="$emit('keep')">
        <p v-if="maybeStored">The site may not have stored these results, and nothing else keeps them: once discarded, they are gone.</p>
        <p v-else>The site has not stored these results, and nothing else keeps them: once discarded, they are gone.</p>
        <p v-if="canExport" class="muted">Export them first to keep a copy.</p>
        <div class="actions end">
          <button type="button" @click="$emit('keep')">Keep them</button>
          <button v-if="canExport" type="button" @click="$emit('export')">Export CSV</button>
          <button type="button" class="danger-solid" id="discard-confirm" :disabled="offline" @click="$emit('discard')">Discard</button>
        </div>
      </modal-dialog>`,
};
