// A job's facts, label over value, as the running and results views show them.
export const JobFacts = {
    props: { facts: Array },
    template: `
      <dl class="facts">
        <div v-for="fact in facts" :key="fact.label" class="fact">
          <dt>{{ fact.label }}</dt>
          <dd>{{ fact.value }}<span v-if="fact.note" class="note">{{ fact.note }}</span></dd>
        </div>
      </dl>`,
};
