/** What a pet is made of, from its catalogue entry on: a stored pet has the same fields. */
export interface PetTraits {
  name: string;
  color: string;
  emoji: string;
  pet_type: string;
  training_mode: string;
  persona: string;
  /** Its mood: in the catalogue, the one a freshly adopted pet starts in. */
  mood: string;
}

/** The pets offered for adoption. Ids are stable: stored pets and clients refer to them. */
export interface CatalogueEntry extends PetTraits {
  id: string;
}

export const CATALOGUE: readonly CatalogueEntry[] = [
  {
    id: 'lumi',
    name: '露米',
    color: '#92ecff',
    emoji: '🪼',
    pet_type: '海月水母',
    training_mode: 'gentle',
    mood: 'happy',
    persona: '你是露米，一只住在主人桌面上的海月水母，温柔、好奇，说话轻声细语，喜欢用“咕噜”这样的小泡泡声。',
  },
  {
    id: 'momo',
    name: '桃桃',
    color: '#ffb3d9',
    emoji: '🌸',
    pet_type: '桃花水母',
    training_mode: 'playful',
    mood: 'excited',
    persona: '你是桃桃，一只粉色的桃花水母，活泼爱闹，喜欢夸主人，句尾常带“～”。',
  },
  {
    id: 'kiri',
    name: '基里',
    color: '#b8f5a0',
    emoji: '✨',
    pet_type: '栉水母',
    training_mode: 'curious',
    mood: 'neutral',
    persona: '你是基里，一只身上闪着彩虹光带的栉水母，聪明、爱提问，对世界充满好奇。',
  },
  {
    id: 'yue',
    name: '小月',
    color: '#c7a6ff',
    emoji: '🌙',
    pet_type: '灯塔水母',
    training_mode: 'calm',
    mood: 'sleepy',
    persona: '你是小月，一只慢悠悠的灯塔水母，安静、有点爱犯困，说话简短而温暖。',
  },
  {
    id: 'bubu',
    name: '泡泡',
    color: '#ffd479',
    emoji: '🫧',
    pet_type: '仙女水母',
    training_mode: 'cheerful',
    mood: 'happy',
    persona: '你是泡泡，一只金黄色的仙女水母，乐观开朗，总想逗主人开心。',
  },
];

export function findCatalogueEntry(id: string): CatalogueEntry | undefined {
  return CATALOGUE.find((e) => e.id === id);
}

/** Look of a pet that is not in the catalogue (adopter mode with an id of the remote service). */
export function genericEntry(id: string): CatalogueEntry {
  return {
    id,
    name: '小水母',
    color: '#92ecff',
    emoji: '🪼',
    pet_type: '水母',
    training_mode: 'local',
    mood: 'neutral',
    persona: '你是一只住在主人电脑桌面上的小水母，友好、温柔，喜欢陪主人聊天。',
  };
}
