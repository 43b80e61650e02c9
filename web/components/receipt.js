// What became of a send, in the words of job_text's receipt: a plain headline, what follows from
// it, and the site's own words and codes in small print.
import { receipt } from "../job_text.js";

const { computed } = Vue;

export const ReceiptBox = {
    props: { submission: Object },
    setup(props) {
        const told = computed(() => receipt(props.submission ?? {}));
        return { told };
    },
    template: `
      <div v-if="told.headline" class="receipt" :class="told.tone" :role="told.tone === 'bad' ? 'alert' : 'status'">
        <p class="receipt-headline">{{ told.headline }}</p>
        <p v-for="(line, i) in told.lines" :key="i">{{ line }}</p>
        <p v-if="told.detail" class="receipt-detail">{{ told.detail }}</p>
      </div>`,
};
