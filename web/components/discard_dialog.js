// Closing results the site has not stored drops them for good, so the page asks first.
import { command } from "../feed.js";
import { offline } from "../session.js";
import { ModalDialog } from "./modal.js";

const { ref } = Vue;

// `discards` (a computed) says whether closing now would drop unsent results: then `close` asks,
// and `discard` is the answer that sends "new_job".
export function askBeforeDiscarding(discards) {
    const confirming = ref(false);
    const close = () => {
        if (discards.value) confirming.value = true;
        else command("new_job");
    };
    const discard = () => {
        confirming.value = false;
        command("new_job");
    };
    return { confirming, close, discard };
}

export const DiscardDialog = {
    components: { ModalDialog },
    emits: ["keep", "discard", "export"],
    props: { canExport: Boolean },
    setup() {
        return { offline };
    },
    template: `
      <modal-dialog name="discard-dialog" title="Discard these results?" narrow @close="$emit('keep')">
        <p>The site has not stored these results, and nothing else keeps them: once discarded, they are gone.</p>
        <p v-if="canExport" class="muted">Export them first to keep a copy.</p>
        <div class="actions end">
          <button type="button" @click="$emit('keep')">Keep them</button>
          <button v-if="canExport" type="button" @click="$emit('export')">Export CSV</button>
          <button type="button" class="danger-solid" id="discard-confirm" :disabled="offline" @click="$emit('discard')">Discard</button>
        </div>
      </modal-dialog>`,
};
